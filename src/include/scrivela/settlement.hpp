#pragma once
// Which account library this library is, asked before every sync: already one
// of them, a new empty copy of the account's only library (it takes on that
// id, so the sync that follows fills it), or a question for the user.
#include <optional>
#include <string_view>
#include <vector>

#include "vexo_cite/library.hpp"
#include "vexo_cloud/cloud.hpp"

namespace scrivela {

struct Settlement {
  std::optional<vexo_cloud::Held> adopted;  // the library took on this id, on disk and in the handle
  std::vector<vexo_cloud::Held> choices;      // the account's libraries, for the user to choose between
  bool operator==(const Settlement&) const = default;
};

// Never fails: when the list cannot be had nothing is settled, and the sync
// that follows reports what the service says to it.
Settlement settle_which_library(vexo_cite::Library& library, std::string_view site, std::string_view token);

}  // namespace scrivela
