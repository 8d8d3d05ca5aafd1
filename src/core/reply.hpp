#pragma once
// A command's one answer: compact JSON text for the page, or a failure text.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_out.hpp"
#include "core/records.hpp"
#include "vexo_cite/error.hpp"

namespace scrivela {

struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

using Reply = std::expected<JsonText, std::string>;

// The text the page sees for a library error: the sentence, or the operating
// system's or JSON reader's own words, with nothing added.
inline std::string err(vexo_cite::Error error) { return std::move(error.text); }

inline Reply failure(std::string text) { return std::unexpected(std::move(text)); }
inline Reply ok_null() { return JsonText{"null"}; }
// Null for a library change that went through, else its error's text.
inline Reply done(const vexo_cite::Status& status) {
  if (!status) return failure(err(status.error()));
  return ok_null();
}
inline Reply ok_flag(bool flag) { return JsonText{flag ? "true" : "false"}; }
inline Reply ok_count(std::uint64_t count) {
  JsonText out;
  json_out::unsigned_number(out.text, count);
  return out;
}
inline Reply ok_text(std::string_view text) {
  JsonText out;
  json_out::string(out.text, text);
  return out;
}
template <class Record>
Reply ok_record(const Record& record) {
  return JsonText{json_text(record)};
}

// The one line a caller outside the process sees for an answer:
// {"ok":value} or {"err":"text"}, with the call's "tag" echoed when it had one.
inline std::string answer_line(const Reply& reply, const vexo_cite::Json* tag = nullptr) {
  std::string line = "{";
  if (reply) {
    line += "\"ok\":";
    line += reply->text;
  } else {
    line += "\"err\":";
    json_out::string(line, reply.error());
  }
  if (tag) {
    line += ",\"tag\":";
    json_out::value(line, *tag);
  }
  line += "}";
  return line;
}

}  // namespace scrivela
