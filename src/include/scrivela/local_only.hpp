#pragma once
// Libraries kept on this computer: the ids the user asked not to sync, kept
// for every library of this user in the settings key "citeLocalOnly". Read
// afresh on every call; nothing is held in memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrivela/app.hpp"
#include "scrivela/reply.hpp"

namespace scrivela {

struct Shell;

inline constexpr std::string_view LOCAL_ONLY_KEY = "citeLocalOnly";
inline constexpr std::string_view LOCAL_ONLY =
    "This library stays on this computer. Turn sync on for it to keep it in your account.";

// The texts of the list, in order; anything that is not a list of texts
// counts as no list, and an element that is not a text as no element.
std::vector<std::string> local_only_ids(const App& app);

// The local-only sentence when the library at the folder is on the list;
// none when it is not, or cannot be opened (the sync then reports that).
std::optional<std::string> local_only_reason(const App& app, const std::filesystem::path& folder);

// Whether the open library syncs.
Reply library_syncs(Shell& shell);
// Takes the open library off the list (on) or puts it at its end (off), and
// writes the whole list back, also when nothing changed.
Reply set_library_syncs(Shell& shell, bool on);

}  // namespace scrivela
