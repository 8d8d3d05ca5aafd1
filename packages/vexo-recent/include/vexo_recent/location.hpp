#pragma once
// Where the suite keeps its per-user recent-documents logs, and the one text
// form of a path that every application writes into them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexo_recent {

// The suite folder: "kestrovane" under XDG_STATE_HOME, else under
// $HOME/.local/state. None when neither is set; an empty XDG_STATE_HOME
// counts as unset, as the XDG base-directory rules say.
std::optional<std::filesystem::path> state_root();

// The log of application `app` inside the suite folder.
std::filesystem::path log_path(const std::filesystem::path& suite, std::string_view app);

// The path resolved as realpath does (links, "." and ".."), or unchanged when
// that fails, as text: bytes that are not UTF-8 become U+FFFD.
std::string canonical_string(const std::filesystem::path& path);

}  // namespace vexo_recent
