#pragma once
// Identity keys: short normalised texts derived from a work's CSL-JSON fields
// (DOI, arXiv identifier, ISBN, and normalised title, year and first author).
// Works sharing a key are duplicate candidates. All functions are pure and
// never fail: an unusable input gives no key.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/json.hpp"
#include "vexo_cite/key.hpp"

namespace vexo_cite::identity {

// The only fields keys_for reads.
inline constexpr std::array<std::string_view, 7> KEYED_FIELDS = {"DOI",    "ISBN",   "arxiv", "author",
                                                                   "issued", "number", "title"};

// At most one key per kind, in the order doi, arxiv, isbn, title-year-author,
// title-author; every key has the current keying.
std::vector<document::Key> keys_for(const Fields& fields);

std::optional<std::string> normalise_doi(std::string_view text);
std::optional<std::string> normalise_isbn(std::string_view text);
std::optional<std::string> normalise_arxiv(std::string_view text);
// Lower-case alphanumeric words joined by single spaces, accents removed;
// empty when the text has no letter or digit.
std::string normalise_text(std::string_view text);

// "{title}|{author}", for a title of three words or more.
std::optional<std::string> title_author(const Fields& fields);
// "{title}|{year}|{author}".
std::optional<std::string> title_year_author(const Fields& fields);

// The stored keys brought up to date: stored keys of older keyings, and
// current ones of a kind no longer made, stay in their order; each fresh key
// follows unless an equal one is already there.
std::vector<document::Key> rekeyed(std::span<const document::Key> stored, const Fields& fields);

}  // namespace vexo_cite::identity
