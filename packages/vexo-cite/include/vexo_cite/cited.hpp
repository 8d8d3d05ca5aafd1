#pragma once
// Citations in documents: a document's citation groups rendered together, in
// document order, with locators, prefixes and suffixes, and its bibliography.
// Cited works are looked up in the library through the merged view; works the
// library lacks (or holds only in the Trash) fall back on the data the
// document carries.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexo_cite/csl.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/style.hpp"

namespace vexo_cite::style {

// Where in a work a citation points and how it is framed.
struct Located {
  std::string locator;  // trimmed
  std::string label;    // "page" when the document gave none
  std::string prefix;   // trimmed
  std::string suffix;   // trimmed
  bool operator==(const Located&) const = default;
};

// One cited work as a document stores it: the work id alone (a JSON text), or
// an object with "id" and optional "locator", "label", "prefix", "suffix".
struct Cited {
  // The object form; absent members are empty texts.
  struct Located {
    std::string id;
    std::string locator;
    std::string label;
    std::string prefix;
    std::string suffix;
    bool operator==(const Located&) const = default;
  };

  std::variant<std::string, Located> form;

  // Anything but a text or an object whose members present are all texts
  // (with "id" among them) fails with "data did not match any variant of
  // untagged enum Cited"; so does a value nested deeper than 512 levels.
  // Members of other names are ignored. A parsed value holds one member per
  // name, so a member given twice can only be refused by `parse`.
  static Result<Cited> from_json(const Json& value);
  // The same from JSON text, also refusing an object that names one of its
  // own members twice; text that is no JSON fails with the JSON reader's message.
  static Result<Cited> parse(std::string_view json_text);

  // (work id, where it points), the latter only when the locator, prefix or
  // suffix is not blank.
  std::pair<std::string, std::optional<style::Located>> split() const;

  bool operator==(const Cited&) const = default;
};

// A cited work of a citation group: the id as the document gives it.
using CitedWork = std::pair<std::string, std::optional<Located>>;
using CitationGroup = std::vector<CitedWork>;
// A cited work of a group once its record is known: the record's position.
using GroupEntry = std::pair<std::size_t, std::optional<Located>>;
// The data of the works a document carries, by work id.
using CarriedWorks = std::map<std::string, Fields, std::less<>>;

struct RenderedDocument {
  std::vector<std::string> citations;       // one per group, plain; empty where nothing is cited
  std::vector<std::string> citations_html;  // the same as HTML
  std::vector<StyledReference> bibliography;  // `in_text` always empty
  bool note_style = false;
};

struct RenderedGroups {
  // One per group; none where the group was empty, lacked a work, or
  // rendered as nothing.
  std::vector<std::optional<std::string>> citations;
  std::vector<std::optional<std::string>> citations_html;
  // Cited ids (as given) the library holds as no live work, once each, in
  // order of first appearance.
  std::vector<std::string> missing;
  std::vector<StyledReference> bibliography;
  bool note_style = false;  // false when nothing was rendered
};

// Renders every group of a document at once. Each distinct work becomes one
// record however often it is cited. Reads the fold and the carried works only.
Result<RenderedGroups> render_groups_located(const Fold& fold, std::span<const CitationGroup> groups,
                                             std::string_view style, const CarriedWorks& carried);
Result<RenderedGroups> render_groups_located(const Fold& fold, std::span<const CitationGroup> groups,
                                             std::string_view style, const CarriedWorks& carried,
                                             const csl::Archive& archive);

// Renders the groups over the records in two processor runs (raw for plain
// text, escaped for HTML). Entries naming no record are passed over.
Result<RenderedDocument> render_document_located(std::span<const Record> records,
                                                 std::span<const std::vector<GroupEntry>> groups,
                                                 std::string_view style);
Result<RenderedDocument> render_document_located(std::span<const Record> records,
                                                 std::span<const std::vector<GroupEntry>> groups,
                                                 std::string_view style, const csl::Archive& archive);

// True when the archive has an independent note style of that name; the
// offered table is not consulted. Never fails.
bool is_note_style(std::string_view style);
bool is_note_style(std::string_view style, const csl::Archive& archive);

// The CSL locator type a document's label stands for: the label itself when
// it is a CSL locator type name (exact spelling), else "page".
std::string_view locator_type(std::string_view label);

using Escape = std::string (*)(std::string_view);

// Places the framed works' prefixes and suffixes inside the citation's own
// frame (the style's citation layout affixes, else its brackets), each
// passed through `escape`. `framed` holds the entries with a non-blank
// prefix or suffix, in entry order.
std::string with_affixes(std::string_view citation, std::span<const Located> framed, const csl::Style& style,
                         Escape escape);

}  // namespace vexo_cite::style
