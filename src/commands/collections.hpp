#pragma once
// Collections and tags: as the page lists them, the checks their commands
// share, and the commands.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/records.hpp"
#include "core/states.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/library.hpp"

namespace scrivela {

// The live collections and tags, sorted by name (lower-cased), each counting
// the distinct live works filed in it, merged works once.
std::vector<Collection> collections_in(const vexo_cite::Fold& fold);

// Nothing when `color` is a theme colour name: 1 to 32 bytes, a lower-case
// ASCII letter, then lower-case letters, digits and "-"; else the message.
std::expected<void, std::string> check_color(std::string_view color);

// Checks the name (trimmed), the kind and the colour, then creates the
// collection in the open library; answers its row or the message.
std::expected<Collection, std::string> create_collection(std::string_view name, const std::string& kind,
                                                         const std::optional<std::string>& color, Open& open);
// The name trimmed, or "A collection needs a name".
std::expected<std::string, std::string> collection_name(std::string_view name);

// Nothing when `id` names a live collection or tag; else "No collection {id}"
// or the fold's error text.
std::expected<void, std::string> check_collection(const vexo_cite::Library& library, std::string_view id);

namespace handlers {

Reply list_collections(Context& context, const Args& args);
Reply create_collection(Context& context, const Args& args);
Reply rename_collection(Context& context, const Args& args);
Reply set_collection_color(Context& context, const Args& args);
Reply delete_collection(Context& context, const Args& args);
Reply add_to_collection(Context& context, const Args& args);
Reply remove_from_collection(Context& context, const Args& args);

}  // namespace handlers

}  // namespace scrivela
