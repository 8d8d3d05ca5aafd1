// Works formatted in one of the offered citation styles.
#include "vexo_cite/style.hpp"

#include <algorithm>
#include <unordered_map>

#include "json_text.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::style {

// Each row holds the id used to look the style up in the archive, then the title. The count is
// part of the type: an extra row without a new count does not compile, and a missing one leaves a
// default row that is_offered would still scan.
const std::array<OfferedStyle, 30> OFFERED{{
    {"apa", "APA 7th edition"},
    {"modern-language-association", "MLA Handbook 9th edition"},
    {"chicago-author-date", "Chicago 18th edition (author-date)"},
    {"chicago-notes", "Chicago 18th edition (notes and bibliography)"},
    {"harvard-cite-them-right", "Rovo Them Right 12th edition (Harvard)"},
    {"ieee", "IEEE"},
    {"vancouver", "Vancouver"},
    {"nature", "Nature"},
    {"american-medical-association", "AMA 11th edition"},
    {"american-chemical-society", "ACS Guide 2022"},
    {"american-political-science-association", "APSA Style Manual"},
    {"american-sociological-association", "ASA Style Guide"},
    {"american-anthropological-association", "American Anthropological Association"},
    {"association-for-computing-machinery", "Association for Computing Machinery"},
    {"cse-name-year", "CSE 9th edition (name-year)"},
    {"cse-citation-sequence-brackets-8th-edition", "CSE 8th edition (citation sequence)"},
    {"iso-690-author-date", "ISO 690 (author-date)"},
    {"iso-690-numeric", "ISO 690 (numeric)"},
    {"elsevier-harvard", "Elsevier Harvard"},
    {"elsevier-vancouver", "Elsevier Vancouver"},
    {"bmj", "BMJ"},
    {"cell", "Cell"},
    {"plos", "Public Library of Science"},
    {"royal-society-of-chemistry", "Royal Society of Chemistry"},
    {"springer-basic", "Springer Basic (numeric)"},
    {"springer-basic-author-date", "Springer Basic (author-date)"},
    {"springer-lecture-notes-in-computer-science", "Springer Lecture Notes in Computer Science"},
    {"taylor-and-francis-chicago-author-date", "Taylor & Francis Chicago (author-date)"},
    {"nlm-citation-sequence-superscript", "NLM/Vancouver (superscript)"},
    {"turabian-author-date", "Turabian (author-date)"},
}};

// The result is dropped on purpose: a failure here goes unreported, and format_records looks its
// style up for itself.
void warm_up() { (void)csl::warm_up(csl::builtin(), {std::string(DEFAULT_STYLE)}); }

// The match is exact and minds case: "apa" is offered, "APA" is not.
bool is_offered(std::string_view id) {
  return std::any_of(OFFERED.begin(), OFFERED.end(), [&](const OfferedStyle& row) { return row.id == id; });
}

namespace {

std::string in_quotes(std::string_view name) {
  std::string quoted(1, '"');
  quoted += name;
  quoted += '"';
  return quoted;
}

Error no_bibliography(std::string_view style) {
  return Error::message("Citation style \"" + std::string(style) + "\" has no bibliography");
}

// The clean-up of a rendered entry in one pass: a run of commas right before
// ")" or "." goes, and a run of spaces becomes one. Dropping commas never
// joins two runs of spaces (what follows them is ")" or "."), so this is the
// same as removing each pattern until none is left, in linear time.
std::string cleaned_up(std::string_view text) {
  // For example, "Smith,, (2020,)." becomes "Smith,, (2020).": the first run of commas is followed
  // by a space and stays, the second is followed by ")" and goes.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ',') {
      std::size_t end = text.find_first_not_of(',', i);
      // A run of commas that ends the text is kept whole, as nothing after it calls for dropping
      // it.
      if (end == std::string_view::npos || (text[end] != ')' && text[end] != '.')) {
        out.append(text, i, (end == std::string_view::npos ? text.size() : end) - i);
      }
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    // The test looks at what was written, not at the input, so only the first space of a run gets
    // through.
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    ++i;
  }
  return out;
}

}  // namespace

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again. Text that is already escaped does change: "&amp;" becomes "&amp;amp;".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Strings are escaped at every depth, while member names, numbers, booleans and null stay as they
// are. It calls itself once per level, so the caller must bound the nesting first, as csl_items
// does.
Json escaped_value(const Json& value) {
  if (value.is_string()) return escape(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(escaped_value(element));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) out[name] = escaped_value(member);
    return out;
  }
  return value;
}

// Items come out in record order, one per record, which the cite indexes in format_records rely
// on. The first record that cannot be read fails the whole call.
Result<std::vector<csl::Item>> csl_items(std::span<const Record> records, bool escape) {
  std::vector<csl::Item> items;
  items.reserve(records.size());
  for (const auto& record : records) {
    // The copies and escapes below recurse once per level: a value nested
    // deeper than any real record is refused before they run.
    for (const auto& [name, value] : record.fields) {
      if (json_text::nested_deeper_than(value)) {
        return std::unexpected(Error::message("Cannot format " + record.id + ": " + in_quotes(name) +
                                              " is nested deeper than " + std::to_string(json_text::MAX_NESTING) +
                                              " levels"));
      }
    }
    Fields fields;
    for (const auto& [name, value] : record.fields) fields.emplace(name, escape ? escaped_value(value) : value);
    // Set after the copy, so it replaces any field named "id". It is left unescaped in both modes,
    // so the raw and the escaped item of one record carry the same id.
    fields["id"] = record.id;
    auto item = csl::read_item(fields);
    if (!item) return std::unexpected(Error::message("Cannot format " + record.id + ": " + item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// A first field, such as a number, is set apart from the content: in text "[1]" and "Smith, A."
// give "[1] Smith, A.", while in HTML each part gets its own span.
std::string render_bibliography_item(const csl::Entry& entry, csl::Format format) {
  bool html = format == csl::Format::Html;
  std::string out;
  if (entry.first_field) {
    if (html) {
      out += "<span class=\"csl-left-margin\">" + *entry.first_field + "</span><span class=\"csl-right-inline\">";
    } else {
      out += *entry.first_field + " ";
    }
  }
  out += entry.content;
  // Closes the right-hand span opened above; without a first field no span was opened.
  if (html && entry.first_field) out += "</span>";
  // Cleaning runs on the joined text, so in plain text a space that begins the content merges with
  // the one after the first field.
  return cleaned_up(unicode::trim(out));
}

Result<std::vector<StyledReference>> format_records(std::span<const Record> records, std::string_view style) {
  return format_records(records, style, csl::builtin());
}

Result<std::vector<StyledReference>> format_records(std::span<const Record> records, std::string_view style,
                                                    const csl::Archive& archive) {
  // A style must be in OFFERED even if the archive holds it. An id that is not offered and one the
  // archive lacks end in the same message.
  auto found = is_offered(style) ? csl::find_style(archive, style) : std::nullopt;
  if (!found) return std::unexpected(Error::message("No citation style \"" + std::string(style) + "\""));
  if (found->info.dependent) {
    return std::unexpected(Error::message("Citation style \"" + std::string(style) + "\" needs a parent style"));
  }

  // One citation per record, alone; a note style numbers them from 1.
  std::vector<csl::Request> requests;
  requests.reserve(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    // The cite names its record by index k, which fits both item lists below because each keeps
    // the order of the records.
    csl::Request request{{csl::Cite{k, std::nullopt}}, std::nullopt};
    if (found->info.note) request.note_number = static_cast<int>(k + 1);
    requests.push_back(std::move(request));
  }

  // The records are read twice: raw values for the plain text, and escaped ones for the HTML.
  // Escaping happens before rendering, so markup added by the rendering is not escaped with it.
  auto raw_items = csl_items(records, false);
  if (!raw_items) return std::unexpected(std::move(raw_items.error()));
  auto escaped_items = csl_items(records, true);
  if (!escaped_items) return std::unexpected(std::move(escaped_items.error()));
  auto rendered = csl::render_both(*found, *raw_items, *escaped_items, requests, false);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  const csl::Rendering& raw = rendered->text;
  if (!raw.bibliography || !rendered->html.bibliography) return std::unexpected(no_bibliography(style));

  std::unordered_map<std::string, std::string> in_text;
  // Citation j answers request j and so belongs to record j. The smaller count keeps the index
  // inside both lists, and if two records share an id the later citation replaces the earlier.
  for (std::size_t j = 0; j < std::min(raw.citations.size(), records.size()); ++j) {
    in_text[records[j].id] = raw.citations[j];
  }
  std::unordered_map<std::string, std::string> html;
  for (const auto& entry : *rendered->html.bibliography) {
    html[entry.id] = render_bibliography_item(entry, csl::Format::Html);
  }

  // Plain and HTML forms meet by id, never by position; each is used once.
  auto take = [](std::unordered_map<std::string, std::string>& map, const std::string& id) {
    auto found = map.find(id);
    // An id with no match gives an empty string, as does a second request for an id already taken.
    if (found == map.end()) return std::string();
    std::string text = std::move(found->second);
    map.erase(found);
    return text;
  };
  std::vector<StyledReference> references;
  references.reserve(raw.bibliography->size());
  // The result follows the order of the bibliography, not that of the records. A record without a
  // bibliography entry is left out, and its in-text citation goes unused.
  for (const auto& entry : *raw.bibliography) {
    references.push_back({entry.id, render_bibliography_item(entry, csl::Format::Text), take(html, entry.id),
                          take(in_text, entry.id)});
  }
  return references;
}

}  // namespace vexo_cite::style
