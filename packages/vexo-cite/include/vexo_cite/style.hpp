#pragma once
// Citation styles: the 30 offered styles, and works formatted in one of them
// as bibliography entries (plain and HTML) and in-text citations.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/csl.hpp"
#include "vexo_cite/error.hpp"
#include "vexo_cite/json.hpp"

namespace vexo_cite::style {

struct OfferedStyle {
  std::string_view id;  // the style's name in the archive
  std::string_view title;
};

// The style a new page and a new document cite in, made ready at start-up
// so that the first citation of a session is as quick as the next.
inline constexpr std::string_view DEFAULT_STYLE = "apa";

// Starts the citation processor off the calling thread, with the default
// style ready; returns at once.
void warm_up();

// The only style ids that rendering accepts, in the order they are listed.
extern const std::array<OfferedStyle, 30> OFFERED;

// True when `id` is an offered id, byte for byte.
bool is_offered(std::string_view id);

// A work to format: its id and its stored CSL-JSON fields.
struct Record {
  std::string id;
  Fields fields;
};

// One formatted work.
struct StyledReference {
  std::string id;
  std::string text;     // bibliography entry, plain
  std::string html;     // bibliography entry, HTML
  std::string in_text;  // in-text citation, plain; empty where there is none
  bool operator==(const StyledReference&) const = default;
};

// The works' bibliography in the style's order, each with its in-text
// citation. Every call renders the records twice: raw for the plain texts,
// escaped for the HTML.
Result<std::vector<StyledReference>> format_records(std::span<const Record> records,
                                                    std::string_view style);
// The same against another archive (the offered table still applies).
Result<std::vector<StyledReference>> format_records(std::span<const Record> records,
                                                    std::string_view style,
                                                    const csl::Archive& archive);

// One CSL item per record, in order, "id" set to the work id; with `escape`
// every text value is escaped for HTML first (the id never is).
Result<std::vector<csl::Item>> csl_items(std::span<const Record> records, bool escape);

// The HTML escape: " & < > become entities, everything else is copied.
std::string escape(std::string_view text);
// The escape applied to every text inside a JSON value; names are kept.
Json escaped_value(const Json& value);

// One bibliography entry as plain text or HTML, trimmed and cleaned up.
std::string render_bibliography_item(const csl::Entry& entry, csl::Format format);

}  // namespace vexo_cite::style
