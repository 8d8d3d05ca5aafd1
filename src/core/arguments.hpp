#pragma once
// A command's arguments, taken by key from the page's JSON object and checked
// against the command's declared types before its body runs. The refusal
// texts live here alone; the window's bridge shows the same ones.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexo_cite/json.hpp"

namespace scrivela {

enum class ArgType {
  text,    // a string
  flag,    // true or false
  number,  // any number, whole or fractional
  texts,   // an array of strings
  pairs,   // an array of arrays of exactly two strings
  object,  // an object
  any,     // any value, null included, but present
  color,   // a string, or null or missing for none
};

struct Param {
  std::string_view key;
  ArgType type;
};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The decoded values, one per declared parameter, in declaration order. The
// accessors trust the declaration: asking for another type is a programming
// fault and throws.
class Args {
 public:
  using Value = std::variant<std::string, bool, double, std::vector<std::string>, TextPairs, vexo_cite::Json,
                             std::optional<std::string>>;

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  bool flag(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
  const std::vector<std::string>& texts(std::size_t i) const { return std::get<std::vector<std::string>>(values_.at(i)); }
  const TextPairs& pairs(std::size_t i) const { return std::get<TextPairs>(values_.at(i)); }
  const vexo_cite::Json& json(std::size_t i) const { return std::get<vexo_cite::Json>(values_.at(i)); }
  const std::optional<std::string>& color(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_.at(i));
  }

  void push(Value value) { values_.push_back(std::move(value)); }

 private:
  std::vector<Value> values_;
};

// Takes the declared arguments out of `arguments` (keys it does not declare
// are ignored). The first missing or mistyped one, in declaration order, gives
// the refusal text.
std::expected<Args, std::string> take_args(std::string_view command, std::span<const Param> params,
                                           const vexo_cite::Json& arguments);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string refusal(std::string_view command, std::string_view key, std::string_view reason);
// The reason for a key that is not there.
std::string missing_key(std::string_view command, std::string_view key);
// The answer to a name that is not a command.
std::string unknown_command(std::string_view name);

// A call as JSON text (an object holding the name and the arguments) that
// nests its arguments deeper than the library takes any value is refused
// before it is parsed: building and copying it would recurse that deep.
inline constexpr std::string_view TOO_DEEP = "the arguments are nested deeper than 512 levels, which no command takes";
bool call_too_deep(std::string_view call_text);

}  // namespace scrivela
