/*
 * Turns the page's JSON arguments into typed values before a command's handler sees them, and
 * words each refusal. take_args walks the declared parameters in order, looks each key up, has
 * convert check and copy the value, and stops at the first failure with the reason wrapped in the
 * command's and key's names. call_too_deep works on the raw text instead, so it must be asked
 * before that text is parsed.
 */
#include "core/arguments.hpp"

#include "vexo_cite/json_depth.hpp"

namespace scrivela {

using vexo_cite::Json;

namespace {

// The JSON type of a value, with its article, as the reasons name it.
std::string kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value of no JSON type";
  }
}

std::string_view expected_of(ArgType type) {
  switch (type) {
    case ArgType::text: return "a string";
    case ArgType::flag: return "a boolean";
    case ArgType::number: return "a number";
    case ArgType::texts: return "an array of strings";
    case ArgType::pairs: return "an array of pairs of strings";
    case ArgType::object: return "an object";
    case ArgType::any: return "any JSON value";
    case ArgType::color: return "a string or null";
  }
  return "";
}

// For a flag given a string this reads "expected a boolean, got a string".
std::string mismatch(ArgType type, std::string given) {
  return "expected " + std::string(expected_of(type)) + ", got " + std::move(given);
}

bool is_text_pair(const Json& element) {
  return element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string();
}

// The value converted, or the reason it is refused.
std::expected<Args::Value, std::string> convert(ArgType type, const Json& value) {
  // A case that breaks out has the wrong outer type and gets the general mismatch at the end. The
  // array cases return their own, which names the first bad element.
  switch (type) {
    case ArgType::text:
      if (value.is_string()) return value.get<std::string>();
      break;
    case ArgType::flag:
      if (value.is_boolean()) return value.get<bool>();
      break;
    case ArgType::number:
      if (value.is_number()) return value.get<double>();
      break;
    case ArgType::texts: {
      if (!value.is_array()) break;
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        // ["a", 3] is refused with "expected an array of strings, got an array holding a number at
        // index 1".
        if (!value[i].is_string())
          return std::unexpected(mismatch(type, "an array holding " + kind_of(value[i]) + " at index " + std::to_string(i)));
        texts.push_back(value[i].get<std::string>());
      }
      return texts;
    }
    case ArgType::pairs: {
      if (!value.is_array()) break;
      TextPairs pairs;
      pairs.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        const Json& element = value[i];
        if (!is_text_pair(element)) {
          std::string given = element.is_array() ? "an array of " + std::to_string(element.size()) + " elements"
                                                 : kind_of(element);
          // A length of two is what was asked for, so the count would explain nothing; the text
          // names the strings instead.
          if (element.is_array() && element.size() == 2) given = "an array of two that are not both strings";
          return std::unexpected(mismatch(type, "an array holding " + given + " at index " + std::to_string(i)));
        }
        pairs.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
      }
      return pairs;
    }
    case ArgType::object:
      if (value.is_object()) return value;
      break;
    case ArgType::any: return value;
    case ArgType::color:
      // The optional is spelled out so that the value lands in the alternative Args::color reads;
      // a bare string would be stored as text, and color would throw.
      if (value.is_null()) return std::optional<std::string>();
      if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
      break;
  }
  return std::unexpected(mismatch(type, kind_of(value)));
}

}  // namespace

std::string refusal(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string unknown_command(std::string_view name) { return "command " + std::string(name) + " not found"; }

static_assert(vexo_cite::json_depth::MAX_NESTING == 512, "TOO_DEEP names the limit");

// With the limit at 512 the whole call may nest 513 levels.
bool call_too_deep(std::string_view call_text) {
  // The call's own object is one level above its arguments.
  return vexo_cite::json_depth::nested_deeper_than(call_text, vexo_cite::json_depth::MAX_NESTING + 1);
}

std::expected<Args, std::string> take_args(std::string_view command, std::span<const Param> params,
                                           const Json& arguments) {
  Args args;
  for (const Param& param : params) {
    const Json* member = nullptr;
    // Arguments that are not an object, null for instance, are treated as having no keys, so a
    // command that declares no parameters accepts them.
    if (arguments.is_object())
      if (auto found = arguments.find(param.key); found != arguments.end()) member = &*found;
    if (!member) {
      if (param.type == ArgType::color) {
        // The empty value still takes its place in the list: handlers read by position, and
        // skipping it would shift each later argument by one.
        args.push(std::optional<std::string>());
        continue;
      }
      return std::unexpected(refusal(command, param.key, missing_key(command, param.key)));
    }
    auto value = convert(param.type, *member);
    if (!value) return std::unexpected(refusal(command, param.key, value.error()));
    args.push(std::move(*value));
  }
  return args;
}

}  // namespace scrivela
