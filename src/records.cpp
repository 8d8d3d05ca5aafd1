/*
 * Turns the records into JSON text by appending to one string, with no JSON tree in between. Each
 * overload writes a whole object, braces included, so records that hold other records simply call
 * the overload for the inner one. The first key of every object is written with `true`, and that
 * flag must move along if another member is put first. The key texts are what the receiver of the
 * answer sees, so renaming a C++ field leaves them unchanged.
 */
#include "scrivela/records.hpp"

#include "scrivela/json_out.hpp"

namespace scrivela {

namespace out = json_out;

// The key "inline" is filled from `inline_label`, since `inline` is a reserved word in C++ and
// cannot name a field.
void write_json(std::string& s, const Work& r) {
  s += '{';
  out::key(s, "id", true);
  out::string(s, r.id);
  out::key(s, "title");
  out::string(s, r.title);
  out::key(s, "author");
  out::string(s, r.author);
  out::key(s, "year");
  out::string(s, r.year);
  out::key(s, "inline");
  out::string(s, r.inline_label);
  out::key(s, "kind");
  out::string(s, r.kind);
  out::key(s, "read");
  out::boolean(s, r.read);
  out::key(s, "favourite");
  out::boolean(s, r.favourite);
  out::key(s, "rating");
  // The key is written even without a rating, with null as its value, so every row has the same
  // members.
  if (r.rating)
    out::unsigned_number(s, *r.rating);
  else
    s += "null";
  out::key(s, "has_note");
  out::boolean(s, r.has_note);
  out::key(s, "read_at");
  out::string(s, r.read_at);
  out::key(s, "has_pdf");
  out::boolean(s, r.has_pdf);
  out::key(s, "attachments");
  out::unsigned_number(s, r.attachments);
  out::key(s, "added");
  out::string(s, r.added);
  out::key(s, "collections");
  out::strings(s, r.collections);
  s += '}';
}

void write_json(std::string& s, const LibraryInfo& r) {
  s += '{';
  out::key(s, "id", true);
  out::string(s, r.id);
  out::key(s, "name");
  out::string(s, r.name);
  out::key(s, "works");
  out::unsigned_number(s, r.works);
  out::key(s, "collections");
  out::unsigned_number(s, r.collections);
  s += '}';
}

void write_json(std::string& s, const Collection& r) {
  s += '{';
  out::key(s, "id", true);
  out::string(s, r.id);
  out::key(s, "name");
  out::string(s, r.name);
  out::key(s, "count");
  out::unsigned_number(s, r.count);
  out::key(s, "kind");
  out::string(s, r.kind);
  out::key(s, "color");
  out::optional_string(s, r.color);
  s += '}';
}

// Both works are written out in full, as the same objects a list row gives, so a change to the
// row's members shows here as well.
void write_json(std::string& s, const DuplicatePair& r) {
  s += '{';
  out::key(s, "a", true);
  write_json(s, r.a);
  out::key(s, "b");
  write_json(s, r.b);
  out::key(s, "evidence");
  out::strings(s, r.evidence);
  out::key(s, "strong");
  out::boolean(s, r.strong);
  s += '}';
}

void write_json(std::string& s, const ZoteroImport& r) {
  s += '{';
  out::key(s, "added", true);
  out::unsigned_number(s, r.added);
  out::key(s, "attached");
  out::unsigned_number(s, r.attached);
  out::key(s, "missing");
  out::strings(s, r.missing);
  out::key(s, "problems");
  out::strings(s, r.problems);
  s += '}';
}

void write_json(std::string& s, const Style& r) {
  s += '{';
  out::key(s, "id", true);
  out::string(s, r.id);
  out::key(s, "name");
  out::string(s, r.name);
  s += '}';
}

void write_json(std::string& s, const Citation& r) {
  s += '{';
  out::key(s, "id", true);
  out::string(s, r.id);
  out::key(s, "text");
  out::string(s, r.text);
  out::key(s, "html");
  out::string(s, r.html);
  out::key(s, "in_text");
  out::string(s, r.in_text);
  s += '}';
}

void write_json(std::string& s, const Citations& r) {
  s += '{';
  out::key(s, "entries", true);
  // The entries go through the overload for a list, which must give a complete JSON value because
  // only the key comes before it.
  write_json(s, r.entries);
  out::key(s, "text");
  out::string(s, r.text);
  out::key(s, "html");
  out::string(s, r.html);
  s += '}';
}

void write_json(std::string& s, const ExportReport& r) {
  s += '{';
  out::key(s, "written", true);
  out::unsigned_number(s, r.written);
  out::key(s, "dropped");
  out::strings(s, r.dropped);
  s += '}';
}

void write_json(std::string& s, const Detail& r) {
  s += '{';
  out::key(s, "id", true);
  out::string(s, r.id);
  out::key(s, "fields");
  s += '{';
  // The names here come from the data, so which one is first is known only while looping. The flag
  // is cleared after the first key; with no fields the object is closed at once as {}.
  bool first = true;
  for (const auto& [name, text] : r.fields) {
    out::key(s, name, first);
    first = false;
    out::string(s, text);
  }
  s += '}';
  out::key(s, "structured");
  out::strings(s, r.structured);
  out::key(s, "trashed");
  out::boolean(s, r.trashed);
  out::key(s, "note");
  out::optional_string(s, r.note);
  s += '}';
}

}  // namespace scrivela
