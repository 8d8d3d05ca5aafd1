// POST /v1/add: the works a document carries, taken into the library. The
// one endpoint that writes; it writes through the library's own import, in
// one batch under the log's lock.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "vexo_cite/id.hpp"
#include "vexo_cite/import_document.hpp"
#include "vexo_cite_service/carried_works.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

namespace {

// Milliseconds since 1970, 0 for a clock that reads earlier.
std::uint64_t request_time() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

Json texts(const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const std::string& id : ids) list.push_back(id);
  return list;
}

}  // namespace

Answer add_works(const vexo_cite::Library& library, std::vector<vexo_cite::DocumentWork> works, std::uint64_t now) {
  // Every id is settled before anything is written, so a failed mint writes nothing.
  Json minted = Json::array();
  for (vexo_cite::DocumentWork& work : works) {
    if (vexo_cite::id::is_ulid(work.id)) continue;
    auto fresh = vexo_cite::id::mint(now);
    if (!fresh) return std::unexpected(lib_fault(vexo_cite::Error::message(fresh.error())));
    minted.push_back(Json{{"from", work.id}, {"id", *fresh}});
    work.id = std::move(*fresh);
  }
  auto taken = vexo_cite::import::from_document(library, std::move(works), now);
  if (!taken) return std::unexpected(lib_fault(taken.error()));
  Json refused = Json::array();
  for (const auto& [id, reason] : taken->refused) refused.push_back(Json{{"id", id}, {"reason", reason}});
  return Json{{"added", texts(taken->added)},
              {"minted", std::move(minted)},
              {"refused", std::move(refused)},
              {"restored", texts(taken->restored)}};
}

Answer Service::add(std::string_view body) const {
  // The body is read before the library is touched.
  auto works = carried_works::read(body);
  if (!works) return std::unexpected(works.error());
  auto library = opener();
  if (!library) return std::unexpected(Fault{Fault::Unavailable, std::string(CANNOT_OPEN) + library.error()});
  return add_works(*library, std::move(*works), request_time());
}

}  // namespace vexo_cite_service
