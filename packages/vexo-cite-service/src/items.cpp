// POST /v1/items: the carried data of the works a document is about to cite.
#include <string>
#include <vector>

#include "opened.hpp"
#include "vexo_cite/document.hpp"
#include "vexo_cite/key.hpp"
#include "vexo_cite_service/body.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

Answer Service::items(std::string_view body) const {
  // The body is read before the library is touched.
  auto ask = items::read_ask(body);
  if (!ask) return std::unexpected(unreadable(ask.error()));
  auto opened = open_and_fold(opener);
  if (!opened) return std::unexpected(opened.error());
  // Borrowed from the opened library, so it must not be used after `opened` goes.
  const vexo_cite::Fold& fold = opened->fold;

  Json found = Json::array();
  Json unknown = Json::array();
  const vexo_cite::document::Provenance provenance{opened->library.id, "Scrivela citation service", std::nullopt};
  for (const std::string& id : ask->ids) {
    // The work is looked up by its resolved id but answered under the id as asked, so two ids that
    // resolve to one work give two entries.
    const std::string representative = fold.resolve(id);
    const auto view = fold.work(representative);
    // A deleted work is answered like one that was never there.
    if (!view || view->deleted) {
      unknown.push_back(id);
      continue;
    }
    const std::string one[] = {representative};
    auto envelope = vexo_cite::document::embed(fold, one, provenance);
    // One work that can't be embedded joins the unknown ids instead of failing the whole request.
    if (!envelope || envelope->works.empty()) {
      unknown.push_back(id);
      continue;
    }
    const vexo_cite::DocumentWork& carried = envelope->works.front();
    found.push_back(Json{{"csl", Json(carried.work)},
                         {"id", id},
                         {"keys", vexo_cite::document::keys_json(carried.keys)}});
  }
  return Json{{"items", std::move(found)}, {"unknown", std::move(unknown)}};
}

}  // namespace vexo_cite_service
