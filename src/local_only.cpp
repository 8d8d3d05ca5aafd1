/*
 * Decides whether a library syncs by looking for its id in one list in the user's settings: an id
 * on the list stays local, an absent one syncs. The questions and the change share the same
 * reader, so they agree on which elements count.
 */
#include "scrivela/local_only.hpp"

#include <algorithm>

#include "scrivela/dispatcher.hpp"
#include "vexo_signin/settings.hpp"

namespace scrivela {

namespace settings = vexo_signin::settings;

std::vector<std::string> local_only_ids(const App& app) {
  std::vector<std::string> ids;
  const nlohmann::json list = settings::get(app.identifier, LOCAL_ONLY_KEY);
  if (!list.is_array()) return ids;
  for (const nlohmann::json& element : list)
    if (element.is_string()) ids.push_back(element.get<std::string>());
  return ids;
}

std::optional<std::string> local_only_reason(const App& app, const std::filesystem::path& folder) {
  auto library = vexo_cite::Library::open(folder);
  if (!library) return std::nullopt;
  const auto ids = local_only_ids(app);
  if (std::find(ids.begin(), ids.end(), library->id) == ids.end()) return std::nullopt;
  return std::string(LOCAL_ONLY);
}

Reply library_syncs(Shell& shell) {
  return with_library(shell, [&](const vexo_cite::Library& library) {
    const auto ids = local_only_ids(shell.app);
    return ok_flag(std::find(ids.begin(), ids.end(), library.id) == ids.end());
  });
}

Reply set_library_syncs(Shell& shell, bool on) {
  std::string id;
  {
    // The lock lives only in this block: the id is copied out, and settings are read and written
    // without holding the open library.
    auto open = shell.states.open.lock();
    if (!open) return failure(std::move(open.error()));
    if (!**open) return failure(std::string(NO_LIBRARY));
    id = (**open)->id;
  }
  std::vector<std::string> ids = local_only_ids(shell.app);
  // Erasing first keeps the id on the list at most once: turning b off makes [a, b, c] into [a, c,
  // b].
  std::erase(ids, id);
  if (!on) ids.push_back(std::move(id));
  if (auto written = settings::set(shell.app.identifier, LOCAL_ONLY_KEY, nlohmann::json(ids)); !written)
    return failure(std::move(written.error()));
  return ok_flag(on);
}

}  // namespace scrivela
