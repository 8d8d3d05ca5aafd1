// Citations in documents: reading cited works, and rendering a document's
// citation groups and bibliography.
#include "vexo_cite/cited.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include "json_text.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite::style {

namespace {

// One message serves each way the JSON can have the wrong shape: nested too deep, neither string
// nor object, a known member that is not a string, no id, or a doubled member. Text that is not
// JSON at all gets the parser's own message from parse instead.
Error unreadable_cited() { return Error::json("data did not match any variant of untagged enum Cited"); }

// The locator types of the CSL specification.
constexpr std::array<std::string_view, 29> LOCATOR_TYPES{
    "act", "appendix", "article-locator", "book", "canon", "chapter", "column", "elocation", "equation",
    "figure", "folio", "issue", "line", "note", "opus", "page", "paragraph", "part", "rule", "scene",
    "section", "sub-verbo", "supplement", "table", "timestamp", "title-locator", "verse", "version", "volume"};

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// The offered style of that id, checked as the formatting of works checks it.
Result<csl::Style> offered_style(std::string_view style, const csl::Archive& archive) {
  // The offered check comes first, so a style that the archive holds but that is not offered gets
  // the same error as one that does not exist.
  auto found = is_offered(style) ? csl::find_style(archive, style) : std::nullopt;
  if (!found) return std::unexpected(Error::message("No citation style \"" + std::string(style) + "\""));
  if (found->info.dependent)
    return std::unexpected(Error::message("Citation style \"" + std::string(style) + "\" needs a parent style"));
  return std::move(*found);
}

// One request per group that cites an existing record; a note style numbers
// each with its group's position, counted over all groups.
std::vector<csl::Request> requests_for(std::span<const std::vector<GroupEntry>> groups, std::size_t records,
                                       bool note, Escape locator_escape) {
  std::vector<csl::Request> requests;
  for (std::size_t p = 0; p < groups.size(); ++p) {
    csl::Request request;
    for (const auto& [position, located] : groups[p]) {
      // An entry pointing past the records is dropped without an error. The renderer applies the
      // same test when it hands citations back to groups, so the two must change together.
      if (position >= records) continue;
      csl::Cite cite{position, std::nullopt};
      if (located && !located->locator.empty())
        cite.locator = csl::Locator{std::string(locator_type(located->label)), locator_escape(located->locator)};
      request.cites.push_back(std::move(cite));
    }
    // A group left without cites sends no request, yet its place is still counted. If groups 0 and
    // 2 of three cite something, two requests go out, and a note style numbers them 1 and 3.
    if (request.cites.empty()) continue;
    if (note) request.note_number = static_cast<int>(p + 1);
    requests.push_back(std::move(request));
  }
  return requests;
}

std::string as_is(std::string_view text) { return std::string(text); }

// Blank parts are skipped, so they leave no doubled spaces: the parts " see ", "" and "also" give
// "see also".
std::string joined_trimmed(std::span<const Located> framed, std::string Located::*part) {
  std::string out;
  for (const Located& located : framed) {
    const std::string_view piece = unicode::trim(located.*part);
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

bool ends_a_sentence(std::string_view text) {
  return text.ends_with('.') || text.ends_with('!') || text.ends_with('?');
}

}  // namespace

// ---- Reading cited works ---------------------------------------------------------

Result<Cited> Cited::from_json(const Json& value) {
  if (json_text::nested_deeper_than(value)) return std::unexpected(unreadable_cited());
  if (value.is_string()) return Cited{value.get<std::string>()};
  if (!value.is_object()) return std::unexpected(unreadable_cited());
  Located located;
  bool has_id = false;
  // Only these members are looked at and others are ignored, so {"id":"a","x":1} is accepted. A
  // known member must be a string when present: {"id":"a","locator":null} is refused rather than
  // read as having no locator.
  const std::pair<std::string_view, std::string Located::*> members[] = {
      {"id", &Located::id},         {"locator", &Located::locator}, {"label", &Located::label},
      {"prefix", &Located::prefix}, {"suffix", &Located::suffix},
  };
  for (const auto& [name, into] : members) {
    auto member = value.find(name);
    if (member == value.end()) continue;
    if (!member->is_string()) return std::unexpected(unreadable_cited());
    located.*into = member->get<std::string>();
    // Presence is what counts, so an empty id string passes here.
    has_id = has_id || name == "id";
  }
  if (!has_id) return std::unexpected(unreadable_cited());
  return Cited{std::move(located)};
}

Result<Cited> Cited::parse(std::string_view text) {
  // Nesting is limited on the raw text, before the parser builds anything from it. from_json
  // repeats the check on the value because it can also be called directly.
  if (json_text::nested_deeper_than(text)) return std::unexpected(unreadable_cited());
  // The parsed value keeps one member per name, so a doubled member of the
  // cited work itself is caught while reading; members it ignores may hold anything.
  std::set<std::string, std::less<>> names;
  bool doubled = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 means the keys of the outermost object. {"id":"a","id":"b"} is caught at the second
    // insert, while {"id":"a","x":{"y":1,"y":2}} passes because the repeated key lies deeper.
    // Returning true keeps every parsed element; false would discard it.
    if (event == Json::parse_event_t::key && depth == 1 && !names.insert(parsed.get<std::string>()).second)
      doubled = true;
    return true;
  };
  Json value;
  try {
    value = Json::parse(text, watch);
  } catch (const Json::exception& e) {
    return std::unexpected(Error::json(e.what()));
  }
  if (doubled) return std::unexpected(unreadable_cited());
  return from_json(value);
}

// Parts are trimmed and an empty label becomes "page". A label alone locates nothing: an object
// with an id and the label "chapter" but no locator, prefix or suffix splits just like a bare id
// string. The local value is the namespace's Located, which carries no id, unlike the one nested
// in Cited.
std::pair<std::string, std::optional<style::Located>> Cited::split() const {
  if (const auto* id = std::get_if<std::string>(&form)) return {*id, std::nullopt};
  const Located& object = std::get<Located>(form);
  style::Located located{std::string(unicode::trim(object.locator)),
                         object.label.empty() ? "page" : object.label, std::string(unicode::trim(object.prefix)),
                         std::string(unicode::trim(object.suffix))};
  if (located.locator.empty() && located.prefix.empty() && located.suffix.empty()) return {object.id, std::nullopt};
  return {object.id, std::move(located)};
}

// ---- Styles and affixes ------------------------------------------------------------

bool is_note_style(std::string_view style) { return is_note_style(style, csl::builtin()); }

// A style that is not found or that depends on a parent answers false, not an error. Unlike
// rendering, this does not ask whether the style is offered.
bool is_note_style(std::string_view style, const csl::Archive& archive) {
  auto found = csl::find_style(archive, style);
  return found && !found->info.dependent && found->info.note;
}

// The answer is either the caller's own view or a literal, so it must not outlive the text behind
// the label; requests_for copies it at once.
std::string_view locator_type(std::string_view label) {
  return std::find(LOCATOR_TYPES.begin(), LOCATOR_TYPES.end(), label) != LOCATOR_TYPES.end() ? label : "page";
}

// Affixes go inside the citation's outer punctuation. "(Smith 2020)" with prefix "see" and suffix
// "for details" becomes "(see Smith 2020 for details)". The citation is already rendered, so only
// the affixes go through escape.
std::string with_affixes(std::string_view citation, std::span<const Located> framed, const csl::Style& style,
                         Escape escape) {
  const std::string_view layout_prefix = style.info.layout_prefix;
  const std::string_view layout_suffix = style.info.layout_suffix;

  std::string_view open, close, body = citation;
  if (!layout_prefix.empty() && body.starts_with(layout_prefix)) {
    open = body.substr(0, layout_prefix.size());
    body.remove_prefix(layout_prefix.size());
  }
  if (!layout_suffix.empty() && body.ends_with(layout_suffix)) {
    close = body.substr(body.size() - layout_suffix.size());
    body.remove_suffix(layout_suffix.size());
  }
  // Plain brackets are tried only when neither layout affix matched. The size test also keeps
  // front and back from being called on an empty body.
  if (open.empty() && close.empty() && body.size() >= 2 &&
      ((body.front() == '(' && body.back() == ')') || (body.front() == '[' && body.back() == ']'))) {
    open = body.substr(0, 1);
    close = body.substr(body.size() - 1);
    body = body.substr(1, body.size() - 2);
  }

  const std::string prefix = joined_trimmed(framed, &Located::prefix);
  const std::string suffix = joined_trimmed(framed, &Located::suffix);

  std::string out(open);
  if (!prefix.empty()) out += escape(prefix) + " ";
  bool dropped_stop = false;
  // The body's final stop moves behind the suffix: "Smith 2020." with suffix "p. 4" gives "Smith
  // 2020 p. 4.". A suffix that ends a sentence itself, such as "really?", gets no further stop.
  if (!suffix.empty() && body.ends_with('.')) {
    body.remove_suffix(1);
    dropped_stop = true;
  }
  out += body;
  if (!suffix.empty()) {
    // Punctuation that closes or continues the citation joins it directly.
    if (std::string_view("),.:;").find(suffix.front()) == std::string_view::npos) out += ' ';
    out += escape(suffix);
    if (dropped_stop && !ends_a_sentence(suffix)) out += '.';
    // With close "." and suffix "ibid.", dropping the stop from close prevents "ibid..".
    if (ends_a_sentence(suffix) && close.starts_with('.')) close.remove_prefix(1);
  }
  out += close;
  return out;
}

// ---- Rendering --------------------------------------------------------------------

Result<RenderedDocument> render_document_located(std::span<const Record> records,
                                                 std::span<const std::vector<GroupEntry>> groups,
                                                 std::string_view style) {
  return render_document_located(records, groups, style, csl::builtin());
}

Result<RenderedDocument> render_document_located(std::span<const Record> records,
                                                 std::span<const std::vector<GroupEntry>> groups,
                                                 std::string_view style_id, const csl::Archive& archive) {
  auto style = offered_style(style_id, archive);
  if (!style) return std::unexpected(std::move(style.error()));
  const bool note = style->info.note;

  // Locators are document data like the records: escaped for the HTML run too.
  auto raw_items = csl_items(records, false);
  if (!raw_items) return std::unexpected(std::move(raw_items.error()));
  auto raw = csl::render(*style, *raw_items, requests_for(groups, records.size(), note, as_is), csl::Format::Text);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // The HTML comes from a second run over escaped data, not from converting the text. Both runs
  // skip the same groups, because requests_for judges positions and unescaped locators, so their
  // citations can be paired by index.
  auto escaped_items = csl_items(records, true);
  if (!escaped_items) return std::unexpected(std::move(escaped_items.error()));
  auto escaped =
      csl::render(*style, *escaped_items, requests_for(groups, records.size(), note, escape), csl::Format::Html);
  if (!escaped) return std::unexpected(std::move(escaped.error()));

  RenderedDocument document;
  document.note_style = note;
  document.citations.reserve(groups.size());
  document.citations_html.reserve(groups.size());
  // Counts rendered citations, not groups, and so falls behind whenever a group cites nothing.
  std::size_t next = 0;
  for (const auto& entries : groups) {
    const bool cites = std::any_of(entries.begin(), entries.end(),
                                   [&](const GroupEntry& entry) { return entry.first < records.size(); });
    // Empty strings hold the group's place, keeping citations[g] matched to groups[g];
    // render_groups_located relies on this.
    if (!cites) {
      document.citations.emplace_back();
      document.citations_html.emplace_back();
      continue;
    }
    if (next >= raw->citations.size() || next >= escaped->citations.size())
      return std::unexpected(Error::message("The style rendered fewer citations than asked"));
    std::string plain = raw->citations[next];
    std::string html = escaped->citations[next];
    ++next;

    std::vector<Located> framed;
    // Affixes frame the group as a whole: the prefixes of all its works are joined in front of the
    // first citation, and the suffixes behind the last.
    for (const auto& [position, located] : entries)
      if (located && (!is_blank(located->prefix) || !is_blank(located->suffix))) framed.push_back(*located);
    if (!framed.empty()) {
      plain = with_affixes(plain, framed, *style, as_is);
      html = with_affixes(html, framed, *style, escape);
    }
    document.citations.push_back(std::move(plain));
    document.citations_html.push_back(std::move(html));
  }

  if (!raw->bibliography) return document;
  // The two bibliographies are matched by entry id, with the text run deciding the order. An entry
  // absent from the HTML run keeps an empty HTML string.
  std::unordered_map<std::string, std::string> html_entries;
  if (escaped->bibliography)
    for (const auto& entry : *escaped->bibliography)
      html_entries[entry.id] = render_bibliography_item(entry, csl::Format::Html);
  document.bibliography.reserve(raw->bibliography->size());
  for (const auto& entry : *raw->bibliography) {
    std::string html;
    if (auto found = html_entries.find(entry.id); found != html_entries.end()) {
      html = std::move(found->second);
      html_entries.erase(found);
    }
    document.bibliography.push_back(
        {entry.id, render_bibliography_item(entry, csl::Format::Text), std::move(html), std::string()});
  }
  return document;
}

Result<RenderedGroups> render_groups_located(const Fold& fold, std::span<const CitationGroup> groups,
                                             std::string_view style, const CarriedWorks& carried) {
  return render_groups_located(fold, groups, style, carried, csl::builtin());
}

Result<RenderedGroups> render_groups_located(const Fold& fold, std::span<const CitationGroup> groups,
                                             std::string_view style, const CarriedWorks& carried,
                                             const csl::Archive& archive) {
  std::vector<Record> records;
  std::unordered_map<std::string, std::size_t> index;  // record id's representative -> position
  RenderedGroups result;
  std::vector<std::vector<GroupEntry>> entries(groups.size());
  std::vector<bool> kept(groups.size());

  for (std::size_t g = 0; g < groups.size(); ++g) {
    kept[g] = !groups[g].empty();
    for (const auto& [id, located] : groups[g]) {
      std::string resolved = fold.resolve(id);
      // Ids that resolve to the same record share one position, so a work cited under two ids is
      // rendered as one work.
      if (auto known = index.find(resolved); known != index.end()) {
        entries[g].emplace_back(known->second, located);
        continue;
      }
      if (auto work = fold.work(resolved); work && !work->deleted) {
        index.emplace(resolved, records.size());
        entries[g].emplace_back(records.size(), located);
        records.push_back({std::move(resolved), std::move(work->fields)});
        continue;
      }
      // A deleted or unknown work is listed once under the id as cited, even when carried data
      // lets it be rendered.
      if (std::find(result.missing.begin(), result.missing.end(), id) == result.missing.end())
        result.missing.push_back(id);
      auto data = carried.find(id);
      if (data == carried.end()) {
        // One work without data drops its whole group, but the loop goes on so that the group's
        // other works still become records.
        kept[g] = false;
        continue;
      }
      index.emplace(std::move(resolved), records.size());
      entries[g].emplace_back(records.size(), located);
      // The carried record keeps the id as cited, while the index holds the resolved one, so later
      // lookups still find it.
      records.push_back({id, data->second});
    }
    // A group lacking a work cites nothing, though its records still go in.
    if (!kept[g]) entries[g].clear();
  }

  // This returns before the style is looked up, so an unknown style gives no error when there is
  // nothing to render.
  if (records.empty()) {
    result.citations.assign(groups.size(), std::nullopt);
    result.citations_html.assign(groups.size(), std::nullopt);
    return result;
  }

  auto document = render_document_located(records, entries, style, archive);
  if (!document) return std::unexpected(std::move(document.error()));
  result.citations.reserve(groups.size());
  result.citations_html.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Groups that were empty or lacked a work answer nullopt, as does one whose rendered text is
    // empty, so the results stay aligned with the groups passed in.
    if (kept[g] && !document->citations[g].empty()) {
      result.citations.emplace_back(std::move(document->citations[g]));
      result.citations_html.emplace_back(std::move(document->citations_html[g]));
    } else {
      result.citations.emplace_back(std::nullopt);
      result.citations_html.emplace_back(std::nullopt);
    }
  }
  result.bibliography = std::move(document->bibliography);
  result.note_style = document->note_style;
  return result;
}

}  // namespace vexo_cite::style
