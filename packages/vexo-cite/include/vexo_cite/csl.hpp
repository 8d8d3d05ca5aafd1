#pragma once
// The CSL citation processor: citeproc-js run inside JavaScriptCore, with a
// built-in archive of styles and locales. This layer owns what citeproc-js
// does not check or gets wrong: it reads items before the processor sees
// them, tells dependent styles apart from their XML, tags bibliography
// entries with their items, and turns the processor's placeholders for empty
// output into empty text.
//
// Threads: the JavaScriptCore machines live on two threads of this layer's
// own, started on first use; a render from any thread runs on whichever is
// free while the caller waits (`render_both` on both at once, one output each). The archive is read-only, so styles and
// locales stay parsed between calls; items never do.
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/json.hpp"

namespace vexo_cite::csl {

enum class Format { Text, Html };

// What a style says about itself, read from its XML alone.
struct StyleInfo {
  // Names a parent (`<link rel="independent-parent">`) or has no citation.
  bool dependent = false;
  bool note = false;  // style/@class is "note"
  // The citation layout's own affixes and delimiter (empty when absent).
  std::string layout_prefix;
  std::string layout_suffix;
  std::string layout_delimiter;
};

// One locale file of an archive: its language ("en-US") and its XML.
struct LocaleFile {
  std::string_view lang;
  std::string_view xml;
};

// A read-only store of styles by name and of locale files. Instances are
// identified by a serial so that per-thread caches never confuse two archives.
class Archive {
 public:
  Archive();
  virtual ~Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The style's XML, or nothing when the archive has no style of that name.
  virtual std::optional<std::string_view> style_xml(std::string_view name) const = 0;
  // Every locale file; the same span (and texts) for the archive's lifetime.
  virtual std::span<const LocaleFile> locales() const = 0;
  // Identifies the locale set, so that archives sharing one share the cache.
  virtual std::uint64_t locales_serial() const { return serial_; }

  std::uint64_t serial() const { return serial_; }
  // The style's facts, read once per archive and style; nothing when the
  // archive has no such style or its XML is not a CSL style.
  std::optional<StyleInfo> info(std::string_view name) const;

 private:
  std::uint64_t serial_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::optional<StyleInfo>, std::less<>> infos_;
};

// The archive built into the program: the 30 offered styles under their
// offered ids and every locale file.
const Archive& builtin();

// Another archive with some styles put in or replaced by name; locales and
// every other style come from the base (which must outlive it).
class StyleOverlay final : public Archive {
 public:
  StyleOverlay(const Archive& base, std::map<std::string, std::string, std::less<>> styles);
  std::optional<std::string_view> style_xml(std::string_view name) const override;
  std::span<const LocaleFile> locales() const override;
  std::uint64_t locales_serial() const override;

 private:
  const Archive& base_;
  std::map<std::string, std::string, std::less<>> styles_;
};

// Reads a style's facts from its XML; nothing when it is not a CSL style.
std::optional<StyleInfo> read_style_info(std::string_view xml);

// A style found in an archive; valid while the archive lives.
struct Style {
  std::string name;
  const Archive* archive = nullptr;
  StyleInfo info;
};

// Nothing when the archive has no style of that name (compared byte for byte).
std::optional<Style> find_style(const Archive& archive, std::string_view name);

// One item the processor can render: its id and its CSL variables, checked
// and cleaned (no nulls, names and dates in shape, numbers as texts).
struct Item {
  std::string id;
  Json data;  // a JSON object, without "id"
};

// Reads a CSL-JSON field map (with "id" set to a text) as an item. Fields
// that are not CSL variables are accepted and left out. The error is the
// reason, for the caller's own sentence.
std::expected<Item, std::string> read_item(const Fields& fields);

struct Locator {
  std::string label;  // a CSL locator type name ("page", "chapter", ...)
  std::string text;
  std::string html;  // the text as the HTML shows it (escaped); used by `render_both`
};

// One cited item of a citation: a position in the items given to render.
struct Cite {
  std::size_t item = 0;
  std::optional<Locator> locator;
};

// One citation to render; note styles number their notes.
struct Request {
  std::vector<Cite> cites;
  std::optional<int> note_number;
};

// One bibliography entry as the processor wrote it, in the run's format.
struct Entry {
  std::string id;
  std::optional<std::string> first_field;  // the part set in the left margin
  std::string content;
};

struct Rendering {
  // One per request, in request order; the empty text where the style prints
  // nothing for the cited items.
  std::vector<std::string> citations;
  // In the style's order; nothing when the style has no bibliography.
  std::optional<std::vector<Entry>> bibliography;
};

// Renders the requests and the bibliography of every cited item: the raw
// items decide everything the processor decides (order, disambiguation, year
// suffixes, positions), and the HTML is written from that same state with
// each item's escaped data, so a work's HTML never disagrees with its text.
// The text and the HTML are written on two engines at once, each of which
// sets up the registry from the raw items itself. `escaped` holds the same ids
// as `raw`, in the same order. Where every request cites one work and no work
// is cited twice, each citation is one cluster call on the registered items;
// otherwise the processor rebuilds its state from all the citations. Items
// with the same id are one item to the processor: the last of them is
// rendered. HTML citations are written only when asked for. Fails with one
// sentence for a dependent style, a cite that names no item, mismatched item
// lists, or a processor failure.
struct Renderings {
  Rendering text;
  Rendering html;  // `citations` empty unless asked for
};
Result<Renderings> render_both(const Style& style, std::span<const Item> raw, std::span<const Item> escaped,
                               std::span<const Request> requests, bool html_citations);

// The earlier rendering, one run per format with every citation through the
// processor's rebuild; kept as the reference `render_both` is checked
// against. The HTML format marks formatting up without escaping the data,
// which the caller escapes beforehand.
Result<Rendering> render(const Style& style, std::span<const Item> items, std::span<const Request> requests,
                         Format format);

// Makes the processor ready before it is first needed: starts its threads
// and, on each, the machine, citeproc-js, the locales and an engine for each
// named style of the archive (which must outlive the process's renders), with
// a small render to get its code going, then a few more renders to make it
// quick. Returns at once; the future is ready when every thread is warm. A
// render asked for meanwhile waits for its thread's first small render and
// for at most one of the later ones, which run only while no render waits.
// Names that are not independent styles are passed over.
std::shared_future<void> warm_up(const Archive& archive, std::vector<std::string> styles);

// The exact texts `render_both` hands to citeproc-js, for measuring the
// processor on its own (the benchmark replays them under node).
struct DriverInput {
  std::string items_json;       // raw
  std::string html_items_json;  // escaped
  std::string requests_json;
};
Result<DriverInput> driver_input(std::span<const Item> raw, std::span<const Item> escaped,
                                 std::span<const Request> requests);
// The archive's locale files as the driver takes them: {"en-US": xml, ...}.
std::string locales_json(const Archive& archive);

}  // namespace vexo_cite::csl
