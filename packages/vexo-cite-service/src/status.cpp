// GET /v1/status and GET /v1/styles.
#include "opened.hpp"
#include "vexo_cite/style.hpp"
#include "vexo_cite/cited.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

Answer Service::status() const {
  auto opened = open_and_fold(opener);
  if (!opened) return std::unexpected(opened.error());
  const vexo_cite::Fold& fold = opened->fold;
  // A merge group counts once, under its representative; a group with any
  // member in the Trash does not count.
  std::uint64_t works = 0;
  for (const vexo_cite::Thing& thing : fold.works) {
    if (fold.resolve(thing.id) != thing.id) continue;
    const auto view = fold.view(thing.id);
    if (view && !view->deleted) ++works;
  }
  return Json{{"api", 1},
              {"library", {{"id", opened->library.id}, {"works", works}}},
              {"name", "Scrivela"},
              {"service", "0.1.0"}};
}

Json styles() {
  Json rows = Json::array();
  for (const vexo_cite::style::OfferedStyle& offered : vexo_cite::style::OFFERED)
    rows.push_back(Json{{"id", offered.id},
                        {"name", offered.title},
                        {"note", vexo_cite::style::is_note_style(offered.id)}});
  return Json{{"styles", std::move(rows)}};
}

}  // namespace vexo_cite_service
