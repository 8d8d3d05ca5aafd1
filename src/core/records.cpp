/*
 * Writes each record as one JSON object by appending fixed key texts and escaped values in turn.
 * Apart from the first, each fixed key text carries the comma that goes before it, so the first
 * member has to stay first or the commas must change with it. Records that hold other records call
 * the overloads for those, and lists of records go through the header's template, all into the
 * same string. Nothing is cleared first, so a caller can put text ahead of the object.
 */
#include "core/records.hpp"

#include "core/json_out.hpp"

namespace scrivela {

namespace out = json_out;

void write_json(std::string& s, const Work& r) {
  s += '{';
  out::raw(s, "\"id\":");
  out::string(s, r.id);
  out::raw(s, ",\"title\":");
  out::string(s, r.title);
  out::raw(s, ",\"author\":");
  out::string(s, r.author);
  out::raw(s, ",\"year\":");
  out::string(s, r.year);
  out::raw(s, ",\"inline\":");
  out::string(s, r.inline_label);
  out::raw(s, ",\"kind\":");
  out::string(s, r.kind);
  out::raw(s, ",\"read\":");
  out::boolean(s, r.read);
  out::raw(s, ",\"favourite\":");
  out::boolean(s, r.favourite);
  out::raw(s, ",\"rating\":");
  // Null stands for no rating. The stored byte widens to a 64-bit number on the way, so 5 is
  // written as the digit 5 and not as a character.
  if (r.rating)
    out::unsigned_number(s, *r.rating);
  else
    s += "null";
  out::raw(s, ",\"has_note\":");
  out::boolean(s, r.has_note);
  out::raw(s, ",\"read_at\":");
  out::string(s, r.read_at);
  out::raw(s, ",\"has_pdf\":");
  out::boolean(s, r.has_pdf);
  out::raw(s, ",\"attachments\":");
  out::unsigned_number(s, r.attachments);
  out::raw(s, ",\"added\":");
  out::string(s, r.added);
  out::raw(s, ",\"collections\":");
  out::strings(s, r.collections);
  s += '}';
}

void write_json(std::string& s, const LibraryInfo& r) {
  s += '{';
  out::raw(s, "\"id\":");
  out::string(s, r.id);
  out::raw(s, ",\"name\":");
  out::string(s, r.name);
  out::raw(s, ",\"works\":");
  out::unsigned_number(s, r.works);
  out::raw(s, ",\"collections\":");
  out::unsigned_number(s, r.collections);
  out::raw(s, ",\"path\":");
  out::string(s, r.path);
  // The comma belongs to this key's own text, so leaving the key out leaves the object well
  // formed.
  if (!r.skipped.empty()) {
    out::raw(s, ",\"skipped\":");
    out::string(s, r.skipped);
  }
  s += '}';
}

void write_json(std::string& s, const Collection& r) {
  s += '{';
  out::raw(s, "\"id\":");
  out::string(s, r.id);
  out::raw(s, ",\"name\":");
  out::string(s, r.name);
  out::raw(s, ",\"count\":");
  out::unsigned_number(s, r.count);
  out::raw(s, ",\"kind\":");
  out::string(s, r.kind);
  out::raw(s, ",\"color\":");
  // No color gives null, while an empty one gives "".
  out::optional_string(s, r.color);
  s += '}';
}

void write_json(std::string& s, const DuplicatePair& r) {
  s += '{';
  out::raw(s, "\"a\":");
  write_json(s, r.a);
  out::raw(s, ",\"b\":");
  write_json(s, r.b);
  out::raw(s, ",\"evidence\":");
  out::strings(s, r.evidence);
  out::raw(s, ",\"strong\":");
  out::boolean(s, r.strong);
  s += '}';
}

void write_json(std::string& s, const ZoteroImport& r) {
  s += '{';
  out::raw(s, "\"added\":");
  out::unsigned_number(s, r.added);
  out::raw(s, ",\"attached\":");
  out::unsigned_number(s, r.attached);
  out::raw(s, ",\"missing\":");
  out::strings(s, r.missing);
  out::raw(s, ",\"problems\":");
  out::strings(s, r.problems);
  s += '}';
}

void write_json(std::string& s, const Style& r) {
  s += '{';
  out::raw(s, "\"id\":");
  out::string(s, r.id);
  out::raw(s, ",\"name\":");
  out::string(s, r.name);
  s += '}';
}

void write_json(std::string& s, const Citation& r) {
  s += '{';
  out::raw(s, "\"id\":");
  out::string(s, r.id);
  out::raw(s, ",\"text\":");
  out::string(s, r.text);
  out::raw(s, ",\"html\":");
  out::string(s, r.html);
  out::raw(s, ",\"in_text\":");
  out::string(s, r.in_text);
  s += '}';
}

void write_json(std::string& s, const Citations& r) {
  s += '{';
  out::raw(s, "\"entries\":");
  // Picks the vector template, which writes [] for no entries and calls the Citation overload for
  // each one.
  write_json(s, r.entries);
  out::raw(s, ",\"text\":");
  out::string(s, r.text);
  out::raw(s, ",\"html\":");
  out::string(s, r.html);
  s += '}';
}

void write_json(std::string& s, const ExportReport& r) {
  s += '{';
  out::raw(s, "\"written\":");
  out::unsigned_number(s, r.written);
  out::raw(s, ",\"dropped\":");
  out::strings(s, r.dropped);
  s += '}';
}

void write_json(std::string& s, const Detail& r) {
  s += '{';
  out::raw(s, "\"id\":");
  out::string(s, r.id);
  out::raw(s, ",\"fields\":");
  // These names are data, so they go through key, which escapes them and adds the comma: a=1 and
  // b=2 give {"a":"1","b":"2"}, and an empty map gives {}.
  s += '{';
  bool first = true;
  for (const auto& [name, text] : r.fields) {
    out::key(s, name, first);
    first = false;
    out::string(s, text);
  }
  s += '}';
  out::raw(s, ",\"structured\":");
  out::strings(s, r.structured);
  out::raw(s, ",\"trashed\":");
  out::boolean(s, r.trashed);
  out::raw(s, ",\"note\":");
  out::optional_string(s, r.note);
  s += '}';
}

}  // namespace scrivela
