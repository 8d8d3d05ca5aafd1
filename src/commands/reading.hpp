#pragma once
// Reading the open library: the rows of the reference list and the Trash, a
// work's detail, and the library's summary, shaped for the page from the
// library's current fold (the lists kept, and made again where it changed).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/records.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/library.hpp"

namespace scrivela {

// The rows of the live works (trash false) or of the Trash, one per merge
// group, sorted by author, year and title; or the fold's error text.
std::expected<std::vector<Work>, std::string> works_in(const vexo_cite::Library& library, bool trash);
// The same over a fold already made.
std::vector<Work> works_in(const vexo_cite::Fold& fold, bool trash);

// One row from a work's merged view, without what only the whole library
// tells (note, attachments, collections).
Work work_from(const vexo_cite::Thing& view);

std::expected<LibraryInfo, std::string> info_from(const vexo_cite::Library& library);

// The display names of a CSL name list, "Family, Given" or the literal, in
// order; elements that give no name are left out.
std::vector<std::string> full_names(const vexo_cite::Json& names);

// A text as the list sorts it: the full lower-case mapping of the root
// locale, final sigma included (the same as unicode::to_lower).
std::string sort_key(std::string_view text);

// The folder's name as text ("Library" for a path that has none).
std::string library_name(const std::filesystem::path& folder);

namespace handlers {

Reply list_works(Context& context, const Args& args);
Reply list_trash(Context& context, const Args& args);
Reply work_detail(Context& context, const Args& args);

}  // namespace handlers

}  // namespace scrivela
