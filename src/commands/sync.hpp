#pragma once
// "sync_now": one cloud sync of the library the window has open. The worker
// reads the token and site, copies the folder path out of `Open`, claims
// `Syncing` and checks the local-only list; the sync task then does the rest
// on a `Library` of its own: settlement, the HTTP remote, the engine and the
// merge of strong duplicates. Every road but three answers a SyncResult.
// Beside it, whether the open library syncs at all.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "vexo_cite/dedup.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite/sync.hpp"
#include "vexo_cloud/cloud.hpp"
#include "vexo_signin/secret_store.hpp"

namespace scrivela {

inline constexpr std::string_view NOT_SIGNED_IN = "Sign in to keep this library in your Kestrovane account.";
inline constexpr std::string_view SYNC_RUNNING = "A sync is already running.";

// What the page is told; written with its keys in declaration order.
struct SyncResult {
  bool ok = false;
  bool signed_in = false;
  std::uint64_t at = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t files_sent = 0;
  std::uint64_t files_received = 0;
  std::uint64_t files_missing = 0;
  std::uint64_t quota_used = 0;
  std::optional<std::uint64_t> quota_limit;
  std::string message;
  std::vector<vexo_cite::filing::MergedPair> merged;
  std::optional<vexo_cloud::Held> adopted;
  std::vector<vexo_cloud::Held> choices;
  bool operator==(const SyncResult&) const = default;
};
void write_json(std::string& out, const SyncResult& result);

// The answer without a token, also when no library is open.
SyncResult not_signed_in();

// The token from the secret store (or a legacy settings key), trimmed; none
// when there is none or nothing but white space.
std::optional<std::string> account_token(const App& app, vexo_signin::SecretStore& store);
// The trimmed "accountSite" when it holds text, else the built-in site.
std::string account_site(const App& app);

using MergeStep = std::function<vexo_cite::Result<std::vector<vexo_cite::filing::MergedPair>>(
    const vexo_cite::Library&, std::uint64_t)>;

// filing::merge_strong_duplicates, passed over for the very fold it last
// found nothing to merge in: an idle sync then does no work over every work.
vexo_cite::Result<std::vector<vexo_cite::filing::MergedPair>> merge_new_strong_duplicates(
    const vexo_cite::Library& library, std::uint64_t now);

// A sync that ran through, whether or not its report carries a message.
struct SyncRan {
  vexo_cite::sync::Report report;
  std::vector<vexo_cite::filing::MergedPair> merged;
  std::optional<vexo_cloud::Held> adopted;
  std::vector<vexo_cloud::Held> choices;
};
// A sync that failed. An adoption made before the failure stays on disk, so
// it is still reported: the window must learn the library's new id.
struct SyncFailed {
  std::string sentence;
  std::optional<vexo_cloud::Held> adopted;
};

// The blocking part, on a thread that may wait for minutes.
std::expected<SyncRan, SyncFailed> sync_task(const std::filesystem::path& folder, std::string_view site,
                                             const std::string& token, const MergeStep& merge);

// The command's work: a SyncResult, or "No library is open", "A sync is
// already running." or a poisoned lock's text.
std::expected<SyncResult, std::string> sync_now(Shell& shell, vexo_signin::SecretStore& store,
                                                const MergeStep& merge = merge_new_strong_duplicates);

// Libraries kept on this computer: the ids the user asked not to sync, kept
// for every library of this user in the settings key "citeLocalOnly". Read
// afresh on every call; nothing is held in memory.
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

// Which account library this library is, asked before every sync: already one
// of them, a new empty copy of the account's only library (it takes on that
// id, so the sync that follows fills it), or a question for the user.
struct Settlement {
  std::optional<vexo_cloud::Held> adopted;    // the library took on this id, on disk and in the handle
  std::vector<vexo_cloud::Held> choices;      // the account's libraries, for the user to choose between
  bool operator==(const Settlement&) const = default;
};

// Never fails: when the list cannot be had nothing is settled, and the sync
// that follows reports what the service says to it.
Settlement settle_which_library(vexo_cite::Library& library, std::string_view site, std::string_view token);

namespace handlers {

Reply sync_now(Context& context, const Args& args);
Reply library_syncs(Context& context, const Args& args);
Reply set_library_syncs(Context& context, const Args& args);

}  // namespace handlers

}  // namespace scrivela
