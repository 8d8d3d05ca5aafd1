#pragma once
// The folded library shaped for the page: the rows of the reference list and
// the summary of the open library. Every call folds afresh.
#include <expected>
#include <string>
#include <vector>

#include "scrivela/records.hpp"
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

// The folder's name as text ("Library" for a path that has none).
std::string library_name(const std::filesystem::path& folder);

}  // namespace scrivela
