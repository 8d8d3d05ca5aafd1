// POST /v1/render: a whole document's citations and bibliography in one style.
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "opened.hpp"
#include "vexo_cite/cited.hpp"
#include "vexo_cite_service/body.hpp"
#include "vexo_cite_service/server.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service {

namespace {

Json optional_texts(const std::vector<std::optional<std::string>>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text ? Json(*text) : Json(nullptr));
  return out;
}

// A document is refreshed far more often than it or the library changes, and
// a render is the same for the same body over the same fold. So the answers
// to the last few bodies are kept with the fold's generation, which changes
// whenever the library does; anything else renders afresh.
class KeptAnswers {
 public:
  static constexpr std::size_t DOCUMENTS = 8;
  // Larger bodies are rendered each time rather than held.
  static constexpr std::size_t LARGEST_BODY = 4 << 20;

  std::optional<Json> find(std::uint64_t generation, std::string_view body) {
    std::lock_guard held(lock_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      if (kept->generation != generation || kept->body != body) continue;
      Json answer = kept->answer;
      kept_.splice(kept_.begin(), kept_, kept);
      return answer;
    }
    return std::nullopt;
  }

  void put(std::uint64_t generation, std::string_view body, const Json& answer) {
    if (body.size() > LARGEST_BODY) return;
    std::lock_guard held(lock_);
    std::erase_if(kept_, [&](const Kept& kept) { return kept.body == body; });
    kept_.push_front({generation, std::string(body), answer});
    if (kept_.size() > DOCUMENTS) kept_.pop_back();
  }

 private:
  struct Kept {
    std::uint64_t generation;
    std::string body;
    Json answer;
  };
  std::mutex lock_;
  std::list<Kept> kept_;  // the most recently asked first
};

KeptAnswers& kept_answers() {
  static KeptAnswers answers;
  return answers;
}

}  // namespace

Answer Service::render(std::string_view body) const {
  warm_up_due();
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
  const std::uint64_t generation = opened->fold_state.generation();
  if (auto kept = kept_answers().find(generation, body)) return std::move(*kept);

  auto rendered = vexo_cite::style::render_groups_located(opened->fold, groups, ask->style, ask->items);
  if (!rendered) return std::unexpected(Fault{Fault::BadRequest, rendered.error().text});

  Json bibliography = Json::array();
  for (const vexo_cite::style::StyledReference& entry : rendered->bibliography)
    bibliography.push_back(Json{{"html", entry.html}, {"id", entry.id}, {"text", entry.text}});
  Json answer{{"bibliography", std::move(bibliography)},
              {"citations", optional_texts(rendered->citations)},
              {"citationsHtml", optional_texts(rendered->citations_html)},
              {"missing", rendered->missing},
              {"noteStyle", rendered->note_style}};
  kept_answers().put(generation, body, answer);
  return answer;
}

}  // namespace vexo_cite_service
