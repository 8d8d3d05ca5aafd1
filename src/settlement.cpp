/*
 * Matches the open library to those the account holds on a site. A failed or empty listing, or one
 * with the library's own id, settles nothing; an empty library adopts a sole held one; otherwise
 * the held list goes back.
 */
#include "scrivela/settlement.hpp"

#include <algorithm>

namespace scrivela {

Settlement settle_which_library(vexo_cite::Library& library, std::string_view site, std::string_view token) {
  auto listed = vexo_cloud::Http::libraries(site, token);
  if (!listed || listed->empty()) return {};
  std::vector<vexo_cloud::Held>& held = *listed;
  if (std::any_of(held.begin(), held.end(), [&](const vexo_cloud::Held& h) { return h.id == library.id; })) return {};
  auto empty = library.is_empty();
  if (!empty || !*empty || held.size() != 1) return {std::nullopt, std::move(held)};
  if (!library.adopt(held.front().id)) return {std::nullopt, std::move(held)};
  return {std::move(held.front()), {}};
}

}  // namespace scrivela
