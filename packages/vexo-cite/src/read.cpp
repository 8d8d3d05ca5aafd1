#include "vexo_cite/read.hpp"

#include <algorithm>
#include <cstdio>

#include "vexo_cite/hlc.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::read {

namespace {

std::string display(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}

const std::string* string_member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

std::string name_of(const Json& author) {
  if (!author.is_object()) return {};
  if (const auto* literal = string_member(author, "literal")) return *literal;
  const auto* family_text = string_member(author, "family");
  const std::string family = family_text != nullptr ? *family_text : std::string();
  const auto* particle = string_member(author, "non-dropping-particle");
  if (particle != nullptr && !particle->empty() && !family.empty())
    return std::string(unicode::trim(*particle)) + ' ' + family;
  return family;
}

}  // namespace

std::string text(const Fields& fields, std::string_view name) {
  auto found = fields.find(name);
  if (found == fields.end()) return {};
  return display(found->second);
}

std::string year(const Fields& fields) {
  auto issued = fields.find("issued");
  if (issued != fields.end() && issued->second.is_object()) {
    auto parts = issued->second.find("date-parts");
    if (parts != issued->second.end() && parts->is_array() && !parts->empty() && parts->front().is_array() &&
        !parts->front().empty())
      return display(parts->front().front());
  }
  return text(fields, "year");
}

std::vector<std::string> family_names(const Json& authors) {
  std::vector<std::string> names;
  if (!authors.is_array()) return names;
  for (const Json& author : authors) {
    std::string name = name_of(author);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string authors(const Fields& fields) {
  auto author = fields.find("author");
  if (author == fields.end() || !author->second.is_array()) return {};
  const auto names = family_names(author->second);
  switch (names.size()) {
    case 0: return {};
    case 1: return names[0];
    case 2: return names[0] + " and " + names[1];
    default: return names[0] + " et al.";
  }
}

std::string inline_label(std::string_view authors, std::string_view year) {
  if (!authors.empty() && !year.empty()) return "(" + std::string(authors) + ", " + std::string(year) + ")";
  if (!authors.empty()) return "(" + std::string(authors) + ", no date)";
  if (!year.empty()) return "(" + std::string(year) + ")";
  return "(no author, no date)";
}

std::string time_text(std::uint64_t millis) {
  constexpr std::uint64_t DAY_MS = 86400000ULL;
  const auto date = hlc::civil_from_days(static_cast<std::int64_t>(millis / DAY_MS));
  const auto seconds = (millis % DAY_MS) / 1000;
  char out[40];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(date.year), date.month,
                date.day, static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60));
  return out;
}

std::string text(const Thing& thing, std::string_view name) {
  const Value value = thing.get(name);
  if (!value) return {};
  return display(value.json());
}

std::string added(const Thing& work) {
  if (std::string stored = text(work, "date-added"); !stored.empty()) return stored;
  if (work.fields.empty()) return {};
  const auto earliest = std::min_element(work.fields.begin(), work.fields.end(), [](const Field& a, const Field& b) {
    return a.stamp.millis < b.stamp.millis;
  });
  return time_text(earliest->stamp.millis);
}

std::string added(const MergedWork& work) {
  if (std::string stored = text(work.fields, "date-added"); !stored.empty()) return stored;
  if (work.stamps.empty()) return {};
  const auto earliest = std::min_element(work.stamps.begin(), work.stamps.end(), [](const auto& a, const auto& b) {
    return a.second.millis < b.second.millis;
  });
  return time_text(earliest->second.millis);
}

std::string read_at(const Thing& work) {
  const Field* state = work.field("read-state");
  if (!state || !state->value.is_text("read")) return {};
  return time_text(state->stamp.millis);
}

std::string read_at(const MergedWork& work) {
  auto state = work.fields.find("read-state");
  if (state == work.fields.end() || state->second != "read") return {};
  auto stamp = work.stamps.find("read-state");
  if (stamp == work.stamps.end()) return {};
  return time_text(stamp->second.millis);
}

}  // namespace vexo_cite::read
