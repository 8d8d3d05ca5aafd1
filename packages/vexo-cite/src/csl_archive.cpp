// The archive of styles and locales, and what a style says of itself.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "csl_embedded.hpp"
#include "vexo_cite/csl.hpp"

namespace vexo_cite::csl {

namespace {

// Counting starts at 1 because the engine's locales_serial_ starts at 0, meaning no locales
// defined yet.
std::atomic<std::uint64_t> next_serial{1};

// The locale list is built once and kept as a member because locales() hands out a span into it.
class Builtin final : public Archive {
 public:
  Builtin() {
    for (const auto& file : embedded::locales()) locales_.push_back({file.name, file.data});
  }
  std::optional<std::string_view> style_xml(std::string_view name) const override {
    for (const auto& file : embedded::styles()) {
      if (file.name == name) return file.data;
    }
    return std::nullopt;
  }
  std::span<const LocaleFile> locales() const override { return locales_; }

 private:
  std::vector<LocaleFile> locales_;
};

// The type is checked first because children also include text and comment nodes. Only the local
// name is compared, not the namespace.
bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* child(const xmlNode* parent, const char* name) {
  for (const xmlNode* node = parent->children; node; node = node->next) {
    if (named(node, name)) return node;
  }
  return nullptr;
}

// A missing attribute and an empty one both give an empty string. xmlGetProp returns a copy that
// the caller must free.
std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// Frees the tree on every return path of read_style_info. Node pointers die with it, so whatever
// is kept must be copied out first.
struct Document {
  xmlDocPtr doc;
  ~Document() { xmlFreeDoc(doc); }
};

}  // namespace

Archive::Archive() : serial_(next_serial.fetch_add(1)) {}

// Caches what style_xml and read_style_info give, failures included: a name that could not be read
// stays without info for this archive's life.
std::optional<StyleInfo> Archive::info(std::string_view name) const {
  {
    // The lock is not held while parsing, so a slow style does not block other lookups. Two
    // threads may parse the same style; try_emplace keeps the first result and both return it.
    std::lock_guard lock(mutex_);
    if (auto found = infos_.find(name); found != infos_.end()) return found->second;
  }
  std::optional<StyleInfo> read;
  if (auto xml = style_xml(name)) read = read_style_info(*xml);
  std::lock_guard lock(mutex_);
  return infos_.try_emplace(std::string(name), std::move(read)).first->second;
}

const Archive& builtin() {
  static const Builtin archive;
  return archive;
}

// The base is held by reference and must outlive the overlay.
StyleOverlay::StyleOverlay(const Archive& base, std::map<std::string, std::string, std::less<>> styles)
    : base_(base), styles_(std::move(styles)) {}

std::optional<std::string_view> StyleOverlay::style_xml(std::string_view name) const {
  // An overlay style hides a base style of the same name. The view points into the map's string,
  // so it is valid only while the overlay lives.
  if (auto found = styles_.find(name); found != styles_.end()) return std::string_view(found->second);
  return base_.style_xml(name);
}

std::span<const LocaleFile> StyleOverlay::locales() const { return base_.locales(); }

// The locales are the base's, so their serial is too, and an engine that has them loaded need not
// define them again.
std::uint64_t StyleOverlay::locales_serial() const { return base_.locales_serial(); }

std::optional<StyleInfo> read_style_info(std::string_view xml) {
  // libxml2 sets up its globals on first use; done once so that threads
  // reading styles at the same moment do not race on it.
  static const bool ready = (xmlInitParser(), true);
  (void)ready;
  // No network, no external entities: a style is read as the text it is.
  Document parsed{xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "style.csl", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)};
  if (!parsed.doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(parsed.doc);
  if (!root || !named(root, "style")) return std::nullopt;

  StyleInfo info;
  info.note = attribute(root, "class") == "note";
  if (const xmlNode* meta = child(root, "info")) {
    for (const xmlNode* node = meta->children; node; node = node->next) {
      if (named(node, "link") && attribute(node, "rel") == "independent-parent") info.dependent = true;
    }
  }
  const xmlNode* citation = child(root, "citation");
  // A style without a citation element counts as dependent even when no link names a parent;
  // render and render_both refuse it.
  if (!citation) info.dependent = true;
  if (const xmlNode* layout = citation ? child(citation, "layout") : nullptr) {
    info.layout_prefix = attribute(layout, "prefix");
    info.layout_suffix = attribute(layout, "suffix");
    info.layout_delimiter = attribute(layout, "delimiter");
  }
  return info;
}

// The Style keeps a pointer to the archive, which must outlive it.
std::optional<Style> find_style(const Archive& archive, std::string_view name) {
  auto info = archive.info(name);
  if (!info) return std::nullopt;
  return Style{std::string(name), &archive, std::move(*info)};
}

// If two files share a language, the later one wins. Invalid UTF-8 is replaced instead of making
// dump throw.
std::string locales_json(const Archive& archive) {
  Json table = Json::object();
  for (const auto& file : archive.locales()) table[std::string(file.lang)] = std::string(file.xml);
  return table.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vexo_cite::csl
