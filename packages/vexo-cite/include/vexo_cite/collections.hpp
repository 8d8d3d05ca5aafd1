#pragma once
// Collections and tags, the memberships that file works into them, and the
// one free-text note of a work. These belong to the filing operations: each write is
// one batch appended through filing::write.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/json.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::filing {

// Answers the new collection id. Name, kind and colour are the caller's to check.
Result<std::string> create_collection(const Library& library, std::string_view name, std::string_view kind,
                                      std::optional<std::string_view> color, std::uint64_t now);
// The setters write for exactly the id given; none checks that it is a live collection.
Status set_collection_field(const Library& library, std::string_view collection, std::string_view field,
                            Json value, std::uint64_t now);
Status set_collection_name(const Library& library, std::string_view collection, std::string_view name,
                           std::uint64_t now);
// "color": the colour, or null when there is none.
Status set_collection_color(const Library& library, std::string_view collection,
                            std::optional<std::string_view> color, std::uint64_t now);
// Leaves the collection's memberships as they are.
Status delete_collection(const Library& library, std::string_view collection, std::uint64_t now);

// Answers the new membership id; adding a work twice gives two memberships.
Result<std::string> add_to(const Library& library, std::string_view collection, std::string_view work,
                           std::uint64_t now);
// Ends every live membership of the collection naming the work or any work
// merged with it; answers how many.
Result<std::size_t> remove_from(const Library& library, std::string_view collection, std::string_view work,
                                std::uint64_t now);

struct Note {
  std::string id;
  std::string body;
  auto operator<=>(const Note&) const = default;
};
// The live notes of the work and of every work merged with it, by note id.
std::vector<Note> live_notes(const Fold& fold, std::string_view work);
// The non-blank bodies of those notes joined by a blank line, or none.
std::optional<std::string> note_of(const Fold& fold, std::string_view work);
// Keeps one note holding the body (the first live one, or a new one) and
// deletes the others; no body deletes them all.
Status set_note(const Library& library, std::string_view work, std::optional<std::string_view> body,
                std::uint64_t now);

}  // namespace vexo_cite::filing
