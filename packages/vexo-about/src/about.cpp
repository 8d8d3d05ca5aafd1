/*
 * Joins the caller's three texts to the constants in BUILD_FACTS to make an About value, and turns
 * that value into JSON. json_text reaches to_json through the JSON library, which finds it by its
 * name and argument types in this namespace, so its signature has to stay in that form.
 */
#include "vexo_about/about.hpp"

#include "build_facts.hpp"

namespace vexo_about {

About about(std::string_view app, std::string_view version, std::string_view shell) {
  // The text facts are C strings copied into std::string, so a fact without a value has to be ""
  // and not a null pointer.
  return About{
      .app = std::string(app),
      .version = std::string(version),
      .suite_version = BUILD_FACTS.suite_version,
      .release = BUILD_FACTS.release,
      .build = BUILD_FACTS.build,
      .commit = BUILD_FACTS.commit,
      .commit_date = BUILD_FACTS.commit_date,
      .modified = BUILD_FACTS.modified,
      .git_state = BUILD_FACTS.git_state,
      .built = BUILD_FACTS.built,
      .target = BUILD_FACTS.target,
      .profile = BUILD_FACTS.profile,
      .shell = std::string(shell),
  };
}

std::string_view shell_version() { return BUILD_FACTS.shell; }

void to_json(nlohmann::ordered_json& json, const About& about) {
  // ordered_json keeps the keys as listed here, where plain json would sort them.
  json = nlohmann::ordered_json{
      {"app", about.app},
      {"version", about.version},
      {"suiteVersion", about.suite_version},
      {"release", about.release},
      {"build", about.build},
      {"commit", about.commit},
      {"commitDate", about.commit_date},
      {"modified", about.modified},
      {"gitState", about.git_state},
      {"built", about.built},
      {"target", about.target},
      {"profile", about.profile},
      {"shell", about.shell},
  };
}

std::string json_text(const About& about) {
  // The caller's texts may hold bytes that are not UTF-8; they must not stop
  // the record from being answered.
  return nlohmann::ordered_json(about).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vexo_about
