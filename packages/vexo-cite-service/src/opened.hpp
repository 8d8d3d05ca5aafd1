#pragma once
// The default library behind one request, opened and folded afresh.
#include <expected>

#include "vexo_cite/fold.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

struct Opened {
  vexo_cite::Library library;
  vexo_cite::Fold fold;
};

inline std::expected<Opened, Fault> open_and_fold(const Opener& opener) {
  auto library = opener();
  if (!library) return std::unexpected(Fault{Fault::Unavailable, std::string(CANNOT_OPEN) + library.error()});
  auto fold = library->state();
  if (!fold) return std::unexpected(lib_fault(fold.error()));
  return Opened{std::move(*library), std::move(*fold)};
}

}  // namespace vexo_cite_service
