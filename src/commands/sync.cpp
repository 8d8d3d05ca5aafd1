/*
 * Runs a cloud sync from the window's command to its JSON answer, and keeps the list of libraries
 * that stay on this computer. sync_now goes in a fixed order: token, open folder, claim on the
 * running flag, local-only check, then sync_task on a blocking thread. The locks on the open
 * library and on the flag last for short blocks and are not held during the network work. What
 * goes wrong inside the task becomes the message of a SyncResult; a failed lock, no open library
 * or a running sync becomes the error.
 */
#include "commands/sync.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/json_out.hpp"
#include "vexo_cite/kept.hpp"
#include "vexo_cite/unicode.hpp"
#include "vexo_signin/account.hpp"
#include "vexo_signin/settings.hpp"

namespace scrivela {

namespace fs = std::filesystem;
namespace out = json_out;
namespace settings = vexo_signin::settings;
using vexo_cite::Library;

namespace {

void write_held(std::string& s, const vexo_cloud::Held& held) {
  out::raw(s, "{\"id\":");
  out::string(s, held.id);
  out::raw(s, ",\"name\":");
  out::string(s, held.name);
  out::raw(s, ",\"bytes\":");
  out::unsigned_number(s, held.bytes);
  s += '}';
}

void write_merged(std::string& s, const vexo_cite::filing::MergedPair& pair) {
  out::raw(s, "{\"kept\":");
  out::string(s, pair.kept);
  out::raw(s, ",\"folded\":");
  out::string(s, pair.folded);
  out::raw(s, ",\"title\":");
  out::string(s, pair.title);
  out::raw(s, ",\"evidence\":");
  out::strings(s, pair.evidence);
  s += '}';
}

// The comma goes before each element but the first, so no items give [] and two give [a,b].
template <class T, class Write>
void write_list(std::string& s, const std::vector<T>& items, Write write) {
  s += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) s += ',';
    write(s, items[i]);
  }
  s += ']';
}

// The claim on `Syncing`, given back on every road out of the command, an
// exception's included: a flag left set would refuse every later sync.
class SyncClaim {
 public:
  // Takes over a flag the caller has already set; it does not set it itself.
  explicit SyncClaim(Syncing& syncing) : syncing_(&syncing) {}
  ~SyncClaim() {
    // After an explicit release the pointer is null and nothing is cleared again, which could
    // otherwise end the claim of a sync started since. A destructor cannot report a failed lock,
    // so the result is dropped.
    if (syncing_ != nullptr) (void)release();
  }
  SyncClaim(const SyncClaim&) = delete;
  SyncClaim& operator=(const SyncClaim&) = delete;

  // A poisoned lock leaves the flag as it is.
  std::expected<void, std::string> release() {
    // Emptied before the lock is tried, so the destructor makes no second attempt after a failure.
    // Call release at most once, as it uses the pointer the first call takes away.
    Syncing* syncing = std::exchange(syncing_, nullptr);
    auto flag = syncing->lock();
    if (!flag) return std::unexpected(std::move(flag.error()));
    **flag = false;
    return {};
  }

 private:
  Syncing* syncing_;
};

// After an adoption the synced folder carries a new id: the window's handle is
// replaced by a fresh one, but only while `Open` still holds that folder. A
// library the user opened meanwhile stays open.
std::expected<void, std::string> put_back(Open& open_state, const fs::path& folder) {
  // Opened before the lock is taken, so that no other command waits on the disk. If it cannot be
  // opened, the old handle stays and the sync's result is still answered.
  auto reopened = Library::open(folder);
  if (!reopened) return {};
  auto open = open_state.lock();
  if (!open) return std::unexpected(std::move(open.error()));
  if (**open && (**open)->path == folder) **open = std::move(*reopened);
  return {};
}

}  // namespace

// The keys are written by hand, so a new field of the struct needs its own line here. An absent
// optional is written as null, not left out.
void write_json(std::string& s, const SyncResult& r) {
  out::raw(s, "{\"ok\":");
  out::boolean(s, r.ok);
  out::raw(s, ",\"signed_in\":");
  out::boolean(s, r.signed_in);
  out::raw(s, ",\"at\":");
  out::unsigned_number(s, r.at);
  out::raw(s, ",\"sent\":");
  out::unsigned_number(s, r.sent);
  out::raw(s, ",\"received\":");
  out::unsigned_number(s, r.received);
  out::raw(s, ",\"files_sent\":");
  out::unsigned_number(s, r.files_sent);
  out::raw(s, ",\"files_received\":");
  out::unsigned_number(s, r.files_received);
  out::raw(s, ",\"files_missing\":");
  out::unsigned_number(s, r.files_missing);
  out::raw(s, ",\"quota_used\":");
  out::unsigned_number(s, r.quota_used);
  out::raw(s, ",\"quota_limit\":");
  if (r.quota_limit) out::unsigned_number(s, *r.quota_limit);
  else out::raw(s, "null");
  out::raw(s, ",\"message\":");
  out::string(s, r.message);
  out::raw(s, ",\"merged\":");
  write_list(s, r.merged, write_merged);
  out::raw(s, ",\"adopted\":");
  if (r.adopted) write_held(s, *r.adopted);
  else out::raw(s, "null");
  out::raw(s, ",\"choices\":");
  write_list(s, r.choices, write_held);
  s += '}';
}

// ok and signed_in stay false and at stays 0, since nothing was tried.
SyncResult not_signed_in() {
  SyncResult result;
  result.message = NOT_SIGNED_IN;
  return result;
}

std::optional<std::string> account_token(const App& app, vexo_signin::SecretStore& store) {
  // Without a settings folder only the secret store can hold the token.
  auto path = settings::settings_path(app.identifier);
  auto token = settings::token_at(path ? *path : fs::path(), store);
  if (!token) return std::nullopt;
  // A view into the token's own text, so it is copied into a string before the token goes away.
  const std::string_view trimmed = vexo_cite::unicode::trim(*token);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string account_site(const App& app) {
  // A value that is not a string counts as not set, as does one of white space alone; both give
  // the built-in site.
  const nlohmann::json value = settings::get(app.identifier, "accountSite");
  if (value.is_string()) {
    const std::string_view trimmed = vexo_cite::unicode::trim(value.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(vexo_cloud::ACCOUNT_SITE);
}

// The generation of the fold is read before and after the merge. If it is 7 both times and no pair
// was merged, that fold is remembered and the next call returns at once; if it went from 7 to 8,
// nothing is remembered. A run that merged something or failed is not remembered either.
vexo_cite::Result<std::vector<vexo_cite::filing::MergedPair>> merge_new_strong_duplicates(
    const vexo_cite::Library& library, std::uint64_t now) {
  static vexo_cite::kept::Derived<bool> nothing_to_merge;
  // 0 stands for no fold to be had; the merge still runs, but its outcome is not kept.
  std::uint64_t looked_at = 0;
  {
    // Not held through the merge: a fold no one holds takes its writes in place.
    const vexo_cite::kept::SharedFold fold = vexo_cite::kept::state(library);
    if (fold && nothing_to_merge.find(fold)) return std::vector<vexo_cite::filing::MergedPair>{};
    if (fold) looked_at = fold.generation();
  }
  auto merged = vexo_cite::filing::merge_strong_duplicates(library, now);
  // Only a fold that stayed the same throughout is the one that was looked
  // at: a write in between (a re-key's, another process's) is left for the
  // next run to look at.
  if (looked_at != 0 && merged && merged->empty()) {
    const vexo_cite::kept::SharedFold after = vexo_cite::kept::state(library);
    if (after && after.generation() == looked_at) nothing_to_merge.put(after, true);
  }
  return merged;
}

std::expected<SyncRan, SyncFailed> sync_task(const fs::path& folder, std::string_view site, const std::string& token,
                                             const MergeStep& merge) {
  const std::string bare(vexo_cloud::bare_site(site));
  // The token goes to no site that fails the account calls' own check.
  if (!vexo_signin::account::site_is_allowed(bare))
    return std::unexpected(SyncFailed{std::string(vexo_signin::account::NOT_SECURE), std::nullopt});
  auto library = Library::open(folder);
  if (!library) return std::unexpected(SyncFailed{std::move(library.error().text), std::nullopt});
  // Must come before the remote is made: an adoption changes library->id, which the remote is
  // given below. Open choices do not stop the sync, which goes on under the library's present id.
  Settlement settled = settle_which_library(*library, bare, token);
  auto remote = vexo_cloud::Http::make(bare, library->id, token);
  if (!remote) return std::unexpected(SyncFailed{std::move(remote.error()), std::move(settled.adopted)});
  auto report = vexo_cite::sync::sync(*library, *remote);
  if (!report) return std::unexpected(SyncFailed{std::move(report.error().text), std::move(settled.adopted)});
  // Runs after the exchange, so that works just received are compared too. An error here does not
  // undo a finished sync: it is dropped and the list of merged pairs is empty.
  auto merged = merge(*library, now_ms());
  return SyncRan{std::move(*report), merged ? std::move(*merged) : std::vector<vexo_cite::filing::MergedPair>{},
                 std::move(settled.adopted), std::move(settled.choices)};
}

std::expected<SyncResult, std::string> sync_now(Shell& shell, vexo_signin::SecretStore& store,
                                                const MergeStep& merge) {
  const auto token = account_token(shell.app, store);
  if (!token) return not_signed_in();

  fs::path folder;
  {
    auto open = shell.states.open.lock();
    if (!open) return std::unexpected(std::move(open.error()));
    if (!**open) return std::unexpected(std::string(NO_LIBRARY));
    folder = (**open)->path;
  }
  {
    // The flag is tested and set under one lock, so of two calls at the same moment just one gets
    // through.
    auto syncing = shell.states.syncing.lock();
    if (!syncing) return std::unexpected(std::move(syncing.error()));
    if (**syncing) return std::unexpected(std::string(SYNC_RUNNING));
    **syncing = true;
  }
  // Made only once this call has set the flag. Made earlier, its destructor would clear the flag
  // of the very sync that turned this call away.
  SyncClaim claim(shell.states.syncing);

  const std::string site = account_site(shell.app);
  SyncResult result;
  result.signed_in = true;
  // Answered with signed_in true and ok false, the sentence as message, and without any request to
  // the service.
  if (auto reason = local_only_reason(shell.app, folder)) {
    if (auto released = claim.release(); !released) return std::unexpected(std::move(released.error()));
    result.at = now_ms();
    result.message = std::move(*reason);
    return result;
  }

  // The task borrows these locals by reference, so they must outlive it. The result has two
  // layers: the outer error means the task itself did not come to an end, the inner one that the
  // sync failed.
  auto ran = run_blocking<std::expected<SyncRan, SyncFailed>>(
      [&] { return sync_task(folder, site, *token, merge); });
  result.at = now_ms();
  if (!ran) {
    result.message = "the sync " + ran.error();
  } else if (!*ran) {
    result.message = std::move(ran->error().sentence);
    result.adopted = std::move(ran->error().adopted);
  } else {
    SyncRan& done = **ran;
    const vexo_cite::sync::Report& report = done.report;
    // A report with a message is not ok, yet its counts are still passed on: 3 sent and a message
    // give ok false with sent 3.
    result.ok = !report.message.has_value();
    result.sent = report.sent;
    result.received = report.received;
    result.files_sent = report.files_sent;
    result.files_received = report.files_received;
    result.files_missing = report.files_missing.size();
    result.quota_used = report.used;
    result.quota_limit = report.limit;
    result.message = report.message.value_or("");
    result.merged = std::move(done.merged);
    result.adopted = std::move(done.adopted);
    result.choices = std::move(done.choices);
  }

  // Released by hand, since the destructor would swallow a failed lock. The step after it also
  // runs for a failed sync, if that sync had adopted an id first.
  if (auto released = claim.release(); !released) return std::unexpected(std::move(released.error()));
  if (result.adopted) {
    if (auto put = put_back(shell.states.open, folder); !put) return std::unexpected(std::move(put.error()));
  }
  return result;
}

std::vector<std::string> local_only_ids(const App& app) {
  std::vector<std::string> ids;
  const nlohmann::json list = settings::get(app.identifier, LOCAL_ONLY_KEY);
  if (!list.is_array()) return ids;
  for (const nlohmann::json& element : list)
    if (element.is_string()) ids.push_back(element.get<std::string>());
  return ids;
}

// The list holds ids, not paths, so the library is opened to learn its id; the folder's place
// plays no part.
std::optional<std::string> local_only_reason(const App& app, const std::filesystem::path& folder) {
  auto library = vexo_cite::Library::open(folder);
  if (!library) return std::nullopt;
  const auto ids = local_only_ids(app);
  if (std::find(ids.begin(), ids.end(), library->id) == ids.end()) return std::nullopt;
  return std::string(LOCAL_ONLY);
}

// Being absent from the list means syncing, so a library nobody has switched off answers true.
Reply library_syncs(Shell& shell) {
  return with_library(shell, [&](const vexo_cite::Library& library) {
    const auto ids = local_only_ids(shell.app);
    return ok_flag(std::find(ids.begin(), ids.end(), library.id) == ids.end());
  });
}

Reply set_library_syncs(Shell& shell, bool on) {
  std::string id;
  {
    auto open = shell.states.open.lock();
    if (!open) return failure(std::move(open.error()));
    if (!**open) return failure(std::string(NO_LIBRARY));
    id = (**open)->id;
  }
  std::vector<std::string> ids = local_only_ids(shell.app);
  // Removed in both cases before it may be added, so the id is never listed twice: A, B, A becomes
  // B, A when A is turned off, and B when it is turned on.
  std::erase(ids, id);
  if (!on) ids.push_back(std::move(id));
  if (auto written = settings::set(shell.app.identifier, LOCAL_ONLY_KEY, nlohmann::json(ids)); !written)
    return failure(std::move(written.error()));
  return ok_flag(on);
}

// With the single account library X and an empty local one, the local one takes on X and the sync
// then fills it. With X and Y, or with works already here, it keeps its id and the account's
// libraries are returned as choices.
Settlement settle_which_library(vexo_cite::Library& library, std::string_view site, std::string_view token) {
  auto listed = vexo_cloud::Http::libraries(site, token);
  // A failed request and an account without libraries are treated alike: no adoption and no
  // question.
  if (!listed || listed->empty()) return {};
  std::vector<vexo_cloud::Held>& held = *listed;
  if (std::any_of(held.begin(), held.end(), [&](const vexo_cloud::Held& h) { return h.id == library.id; })) return {};
  auto empty = library.is_empty();
  // A check for emptiness that fails counts as not empty, so an id is taken on only where the
  // library is known to hold nothing.
  if (!empty || !*empty || held.size() != 1) return {std::nullopt, std::move(held)};
  // The id is read from the entry before the entry is moved into the answer. A failed adoption
  // falls back to the question.
  if (!library.adopt(held.front().id)) return {std::nullopt, std::move(held)};
  return {std::move(held.front()), {}};
}

namespace handlers {

Reply library_syncs(Context& context, const Args&) { return scrivela::library_syncs(context.shell); }

Reply set_library_syncs(Context& context, const Args& args) {
  return scrivela::set_library_syncs(context.shell, args.flag(0));
}

Reply sync_now(Context& context, const Args&) {
  // Made for this call and lent to the sync by reference, so it must live until the sync has
  // returned.
  auto store = vexo_signin::desktop_secret_store();
  auto result = scrivela::sync_now(context.shell, *store);
  if (!result) return failure(std::move(result.error()));
  return ok_record(*result);
}

}  // namespace handlers

}  // namespace scrivela
