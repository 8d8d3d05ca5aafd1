// POST /v1/standing: where each work a document carries stands with the
// library. Only reads.
#include <optional>
#include <string>
#include <string_view>

#include "opened.hpp"
#include "vexo_cite/identity.hpp"
#include "vexo_cite_service/carried_works.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

namespace {

struct Standing {
  std::string_view standing;
  std::optional<std::string> library_id;  // for "same" only
};

std::optional<std::string> indexed(const vexo_cite::KeyIndex& index, const vexo_cite::document::Key& key) {
  auto found = index.find({key.kind, key.value});
  if (found == index.end()) return std::nullopt;
  return found->second;
}

Standing stand(const vexo_cite::Fold& fold, const vexo_cite::KeyIndex& index, const vexo_cite::DocumentWork& work) {
  // The id itself first: a library work is the library's whatever the
  // document says of it.
  if (const auto view = fold.view(fold.resolve(work.id))) return {view->deleted ? "deleted" : "library", {}};
  if (index.empty()) return {"missing", {}};
  // The keys the document stored come before those its record yields.
  for (const vexo_cite::document::Key& key : work.keys)
    if (auto hit = indexed(index, key)) return {"same", std::move(hit)};
  for (const vexo_cite::document::Key& key : vexo_cite::identity::keys_for(work.work))
    if (auto hit = indexed(index, key)) return {"same", std::move(hit)};
  return {"missing", {}};
}

}  // namespace

Answer Service::standing(std::string_view body) const {
  auto works = carried_works::read(body);
  if (!works) return std::unexpected(works.error());
  auto opened = open_and_fold(opener);
  if (!opened) return std::unexpected(opened.error());
  const vexo_cite::KeyIndex index = opened->fold.by_key();
  Json rows = Json::array();
  for (const vexo_cite::DocumentWork& work : *works) {
    const Standing found = stand(opened->fold, index, work);
    rows.push_back(Json{{"id", work.id},
                        {"libraryId", found.library_id ? Json(*found.library_id) : Json(nullptr)},
                        {"standing", found.standing}});
  }
  return Json{{"works", std::move(rows)}};
}

}  // namespace vexo_cite_service
