/*
 * Writes a fold out as lines of text and finds the first line on which two such texts part.
 * folds_differ runs written_out on each fold: it lists the things of the six kinds with their own
 * fields, then passes the work ids to common_lines for what the fold derives from them, such as
 * merged views and keys. Both halves write values through typed and field_line, so a change to
 * either helper changes both sides of a comparison alike.
 */
#pragma once
// A fold written out as text, so that two folds compare byte for byte and a
// difference shows as the first line that differs. Each value carries its
// number type, since 1, 1.0 and -0.0 are written differently but read alike.
#include <map>
#include <sstream>
#include <string>

#include "vexo_cite/fold.hpp"

namespace vexo_cite::checks {

// Calls itself for nested values, so a number deep inside an array or object keeps its mark too.
// Parsed 1 gives u1, -1 gives i-1 and 1.0 gives f1.0; the array of 1 and "a" gives [u1,"a",] with
// a comma after each item.
inline std::string typed(const Json& value) {
  std::string out;
  switch (value.type()) {
    case Json::value_t::number_unsigned: out = "u"; break;
    case Json::value_t::number_integer: out = "i"; break;
    case Json::value_t::number_float: out = "f"; break;
    default: break;
  }
  if (value.is_structured()) {
    out += value.is_array() ? "[" : "{";
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The key is dumped as JSON, so its quotes are escaped and a colon inside it cannot pass for
      // the separator. An array iterator has no key, and asking for one throws, hence the test.
      if (value.is_object()) out += Json(it.key()).dump() + ":";
      out += typed(*it) + ",";
    }
    return out + (value.is_array() ? "]" : "}");
  }
  // Bytes that are not UTF-8 come out as the replacement character; the default handler would
  // throw in the middle of writing.
  return out + value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline void thing_line(std::ostream& out, std::string_view id, bool deleted) {
  out << "  " << id << (deleted ? " deleted" : "") << "\n";
}
inline void field_line(std::ostream& out, std::string_view name, const Json& value, const Hlc& stamp) {
  out << "    " << name << "=" << typed(value) << " @" << stamp.fmt() << "\n";
}

// What every fold has alike: purges, authors, merges, merged views and keys.
template <class AnyFold>
void common_lines(std::ostream& out, const AnyFold& fold, const std::vector<std::string>& work_ids) {
  for (const auto& id : fold.purged) out << "purged " << id << "\n";
  for (const auto& blob : fold.purged_blobs) out << "purged blob " << blob << "\n";
  out << "skipped " << fold.skipped << "\n";
  for (const auto& [device, marks] : fold.authors)
    for (const auto& mark : marks)
      out << "author " << device << " " << mark.stamp.fmt() << " " << mark.name.value_or("(none)") << "\n";
  for (const auto& [id, rep] : fold.merges.representative) out << "representative " << id << " " << rep << "\n";
  for (const auto& [rep, members] : fold.merges.members) {
    out << "members " << rep;
    for (const auto& m : members) out << " " << m;
    out << "\n";
  }
  for (const auto& id : fold.merges.dissolved) out << "dissolved " << id << "\n";
  // The result of work is read without a test, so work_ids may name only works that the fold has.
  // The at call throws if a merged field has no stamp.
  for (const std::string& id : work_ids) {
    const auto merged = fold.work(id);
    out << "merged " << id << " as " << merged->id << (merged->deleted ? " deleted" : "") << "\n";
    for (const auto& [name, value] : merged->fields) field_line(out, name, value, merged->stamps.at(name));
  }
  // Copied into an ordered map so that the lines come sorted by kind and value, whatever order
  // by_key yields them in.
  std::map<std::pair<std::string, std::string>, std::string> keys;
  for (const auto& [key, id] : fold.by_key()) keys.emplace(key, id);
  for (const auto& [key, id] : keys) out << "key " << key.first << " " << key.second << " " << id << "\n";
}

inline std::string written_out(const Fold& fold) {
  std::ostringstream out;
  const std::pair<const char*, const Things*> kinds[] = {
      {"works", &fold.works},           {"collections", &fold.collections}, {"notes", &fold.notes},
      {"attachments", &fold.attachments}, {"memberships", &fold.memberships}, {"pairs", &fold.pairs}};
  for (const auto& [kind, things] : kinds) {
    out << kind << " " << things->size() << "\n";
    for (const Thing& thing : *things) {
      thing_line(out, thing.id, thing.deleted);
      for (const Field& f : thing.fields) field_line(out, f.name, f.value.json(), fold.hlc(f.stamp));
    }
  }
  std::vector<std::string> ids;
  for (const Thing& work : fold.works) ids.emplace_back(work.id);
  common_lines(out, fold, ids);
  return out.str();
}

// The first line where two written-out folds differ, or an empty text.
inline std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string p, q;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(x, p));
    const bool more_b = static_cast<bool>(std::getline(y, q));
    if (!more_a && !more_b) return "";
    // The two flags catch a text that has one more empty line at its end: p and q are then both
    // empty and equal, though only one of them was read.
    if (p != q || more_a != more_b) return "line " + std::to_string(line) + ": " + p + " | " + q;
  }
}

inline std::string folds_differ(const Fold& a, const Fold& b) { return first_difference(written_out(a), written_out(b)); }

}  // namespace vexo_cite::checks
