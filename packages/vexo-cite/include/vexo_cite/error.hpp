#pragma once
// The library model's one error type. Every fallible operation answers
// std::expected<T, Error>; no exception leaves a module.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vexo_cite {

struct Error {
  enum class Kind { Message, Io, Json };

  Kind kind = Kind::Message;
  // What the user is shown, word for word: the sentence, or the operating
  // system's or JSON reader's own text. Nothing is added when it is shown.
  std::string text;

  static Error message(std::string sentence) { return {Kind::Message, std::move(sentence)}; }
  static Error io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  // The text of an errno value, as the operating system words it.
  static Error io_errno(int err);
  // What failed, where, and the operating system's words: "Could not write
  // /x/log/0123456789ab.jsonl: Read-only file system (os error 30)". Every I/O
  // failure that has a path says it, so the user knows which file to look at.
  static Error io_at(std::string_view doing, const std::filesystem::path& path, int err);
  static Error json(std::string reader_text) { return {Kind::Json, std::move(reader_text)}; }

  const std::string& what() const { return text; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace vexo_cite
