#pragma once
// The About record: what identifies a running build, in the form every
// application of the suite answers, so that a problem report can quote it.
// Everything but the caller's three texts is fixed when the program is built.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexo_about {

struct About {
  std::string app;
  std::string version;
  std::string suite_version;
  std::string release;  // empty: a development build
  std::string build;
  std::string commit;
  std::string commit_date;
  bool modified = false;
  std::string git_state;  // a value beginning "git failed" means no known commit
  std::string built;
  std::string target;
  std::string profile;
  std::string shell;

  bool operator==(const About&) const = default;
};

// The record of this build for the application `app` at `version`, running
// on a web-view shell whose version text is `shell`. Never fails.
About about(std::string_view app, std::string_view version, std::string_view shell);

// The version of WebKitGTK the program is built against, three numbers.
std::string_view shell_version();

// The JSON form: the keys in the record's order, "modified" a boolean and
// every other value a text.
void to_json(nlohmann::ordered_json& json, const About& about);
// The same as compact JSON text.
std::string json_text(const About& about);

}  // namespace vexo_about
