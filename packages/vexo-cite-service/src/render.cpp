// POST /v1/render: a whole document's citations and bibliography in one style.
#include <string>
#include <vector>

#include "opened.hpp"
#include "vexo_cite/cited.hpp"
#include "vexo_cite_service/body.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

namespace {

Json optional_texts(const std::vector<std::optional<std::string>>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text ? Json(*text) : Json(nullptr));
  return out;
}

}  // namespace

Answer Service::render(std::string_view body) const {
  auto ask = render::read_ask(body);
  if (!ask) return std::unexpected(unreadable(ask.error()));
  std::vector<vexo_cite::style::CitationGroup> groups;
  groups.reserve(ask->groups.size());
  for (const auto& cited_group : ask->groups) {
    vexo_cite::style::CitationGroup group;
    group.reserve(cited_group.size());
    for (const vexo_cite::style::Cited& cited : cited_group) group.push_back(cited.split());
    groups.push_back(std::move(group));
  }
  auto opened = open_and_fold(opener);
  if (!opened) return std::unexpected(opened.error());

  auto rendered = vexo_cite::style::render_groups_located(opened->fold, groups, ask->style, ask->items);
  if (!rendered) return std::unexpected(Fault{Fault::BadRequest, rendered.error().text});

  Json bibliography = Json::array();
  for (const vexo_cite::style::StyledReference& entry : rendered->bibliography)
    bibliography.push_back(Json{{"html", entry.html}, {"id", entry.id}, {"text", entry.text}});
  return Json{{"bibliography", std::move(bibliography)},
              {"citations", optional_texts(rendered->citations)},
              {"citationsHtml", optional_texts(rendered->citations_html)},
              {"missing", rendered->missing},
              {"noteStyle", rendered->note_style}};
}

}  // namespace vexo_cite_service
