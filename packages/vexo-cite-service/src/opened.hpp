#pragma once
// The default library behind one request, opened, with its kept fold.
#include <expected>
#include <memory>

#include "vexo_cite/fold.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

struct Opened {
  vexo_cite::Library library;
  vexo_cite::kept::SharedFold fold_state;  // the fold stays as it is while the request reads it
  const vexo_cite::Fold& fold;
};

inline std::expected<Opened, Fault> open_and_fold(const Opener& opener) {
  auto library = opener();
  if (!library) return std::unexpected(Fault{Fault::Unavailable, std::string(CANNOT_OPEN) + library.error()});
  auto fold = vexo_cite::kept::state(*library);
  if (!fold) return std::unexpected(lib_fault(fold.error()));
  const vexo_cite::Fold& folded = *fold;
  return Opened{std::move(*library), std::move(fold), folded};
}

}  // namespace vexo_cite_service
