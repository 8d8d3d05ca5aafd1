#include "vexo_cite/kept.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files.hpp"
#include "fold_append.hpp"
#include "fold_builder.hpp"
#include "fold_lines.hpp"
#include "log_lines.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::kept {

namespace fs = std::filesystem;

namespace {

// A window holds one library, the driver one, a test a few: more are dropped.
constexpr std::size_t MOST_KEPT = 4;
// The bytes before where a log was read to, checked again before reading on:
// a log cut and written again to a greater length is no append.
constexpr std::size_t GUARD = 48;
// No entry line is shorter than this; the guess only sizes the fold's rooms,
// and room reserved past the entries read is never touched.
constexpr std::size_t FEWEST_BYTES_PER_ENTRY = 96;
// This process's own appends held while its fold is in use, at most.
constexpr std::size_t MOST_HELD = std::size_t{1} << 20;
// What each update changed is kept for this many updates; a step that names
// more works than this is kept as "all".
constexpr std::size_t MOST_STEPS = 64;
constexpr std::size_t MOST_NAMED = 4096;

struct Mark {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;  // -1: not there
  std::int64_t mtime_s = 0;
  std::int64_t mtime_ns = 0;

  bool same_file(const Mark& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const Mark&) const = default;
};

Mark mark_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

Mark stat_mark(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return mark_of(info);
}

struct LogFile {
  fs::path path;
  Mark mark;
  std::uint64_t consumed = 0;  // read and folded up to here
  bool tail_folded = false;    // a last line without "\n" was folded
  std::string guard;           // the bytes just before `consumed`
  bool unread = false;         // came after the fold: read whole
  // This process's own appends made while the fold was being read elsewhere:
  // taken in at the next read, without reading them back.
  std::string pending;
  std::uint64_t pending_end = 0;
  Mark pending_mark;
};

LogFile new_log(const fs::path& path, bool unread) {
  LogFile file;
  file.path = path;
  file.unread = unread;
  return file;
}

// One update of a kept fold, from one generation to the next.
struct Step {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  Changes changes;
};

struct Open {
  fs::path folder;
  Mark marker;
  Mark logs;
  std::vector<LogFile> files;  // in path order
  std::shared_ptr<Fold> fold;
  std::uint64_t generation = 0;
  std::uint64_t used = 0;
  std::deque<Step> history;  // oldest first
};

struct Registry {
  std::mutex lock;
  std::vector<Open> open;
  std::uint64_t tick = 0;
  std::uint64_t generations = 0;
  Counts counts;
  std::vector<std::function<void(const SharedFold&)>> listeners;
};

Registry& registry() {
  static Registry* kept = new Registry();  // outlives every thread that reads it
  return *kept;
}

// Where reading the file next goes on, and what must stand just before it,
// once it was read to `end`: `torn` is what followed its last "\n", `before`
// the bytes just before that (GUARD of them, or all the file had).
void note_end(LogFile& file, std::uint64_t end, std::string_view before, std::string_view torn) {
  file.tail_folded = !torn.empty() && fold_lines::reads_as_entry(torn);
  file.consumed = file.tail_folded ? end : end - torn.size();
  file.guard.assign(before);
  if (file.tail_folded) file.guard.append(torn);
  file.guard.erase(0, file.guard.size() - std::min(file.guard.size(), GUARD));
}

// The same once `bytes` (the file from `start`) were read.
void note_read(LogFile& file, std::uint64_t start, std::string_view bytes) {
  const std::size_t newline = bytes.rfind('\n');
  const std::size_t whole = newline == std::string_view::npos ? 0 : newline + 1;
  const std::size_t before = std::min(whole, GUARD);
  note_end(file, start + bytes.size(), bytes.substr(whole - before, before), bytes.substr(whole));
}

// The mark of a file read to `end`: its modification time counts only when
// the stat saw the same length.
Mark mark_after(const struct stat& info, std::uint64_t end) {
  Mark mark = mark_of(info);
  if (static_cast<std::uint64_t>(info.st_size) != end) {
    mark.size = static_cast<off_t>(end);
    mark.mtime_s = mark.mtime_ns = -1;
  }
  return mark;
}

Result<Open> fold_whole(const Library& library) {
  Open open;
  open.folder = library.path;
  open.marker = stat_mark(library.path / "library.json");
  open.logs = stat_mark(library.log_folder());
  auto paths = log_lines::log_files(library.log_folder());
  if (!paths) return std::unexpected(paths.error());
  std::size_t log_bytes = 0;
  for (const fs::path& path : *paths)
    if (struct stat info; ::stat(path.c_str(), &info) == 0 && info.st_size > 0)
      log_bytes += static_cast<std::size_t>(info.st_size);
  // Read a chunk at a time: the fold keeps what it notes, not the logs' bytes,
  // and of each log only what reading on from its end will check.
  fold_build::Builder builder;
  builder.copy_values();
  builder.expect(log_bytes / FEWEST_BYTES_PER_ENTRY);
  log_lines::ReadBuffer buffer;
  log_lines::Ending ending;
  ending.keep = GUARD;
  for (const fs::path& path : *paths) {
    struct stat before;
    const bool stated = ::stat(path.c_str(), &before) == 0;
    auto read = fold_lines::fold_file(path, buffer, builder, &ending);
    if (!read) return std::unexpected(Error::io_errno(read.error()));
    LogFile file;
    file.path = path;
    if (stated) file.mark = mark_after(before, *read);
    note_end(file, *read, ending.before, ending.torn);
    open.files.push_back(std::move(file));
  }
  open.fold = std::make_shared<Fold>(builder.finish());
  return open;
}

// The bytes of a file from `start` to its end, and its stat after the read.
struct Tail {
  std::string bytes;
  struct stat info {};
};

std::expected<Tail, int> read_from(const fs::path& path, std::uint64_t start) {
  auto opened = files::open_regular(path, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  Tail tail;
  if (auto read = files::read_rest(fd, start, 65536, tail.bytes); !read) {
    ::close(fd);
    return std::unexpected(read.error());
  }
  const int stated = ::fstat(fd, &tail.info);
  const int err = errno;
  ::close(fd);
  if (stated != 0) return std::unexpected(err);
  return tail;
}

// The kept fold changed so: it takes a new generation, and the step to it is
// remembered.
void next_generation(Open& open, Registry& kept, const Changes& changes) {
  Step step{open.generation, ++kept.generations, changes};
  if (step.changes.works.size() > MOST_NAMED) step.changes = Changes::everything();
  open.generation = step.to;
  open.history.push_back(std::move(step));
  if (open.history.size() > MOST_STEPS) open.history.pop_front();
}

// Folds this process's own appends held for the file; false when the fold
// is half changed and must be dropped.
bool take_pending(Open& open, LogFile& file, Registry& kept) {
  std::string bytes = file.guard + std::move(file.pending);
  file.pending.clear();
  const std::uint64_t start = file.consumed - file.guard.size();
  const std::size_t guard = file.guard.size();
  fold_build::Appender appender(*open.fold);
  const std::string_view kept_bytes = appender.keep(std::move(bytes));
  if (!fold_lines::fold_bytes(kept_bytes.substr(guard), appender) || !appender.finish()) return false;
  file.mark = file.pending_mark;
  note_read(file, start, kept_bytes);
  ++kept.counts.appended;
  next_generation(open, kept, appender.changes());
  return true;
}

// `held`: appends wait while the kept fold is read elsewhere, which takes a
// whole fold now, though the kept one is still sound.
enum class Update { current, whole, held };

// Brings the kept fold up to the folder; `whole` when only a whole fold will do.
Update bring_up_to_date(Open& open, const Library& library, Registry& kept) {
  if (stat_mark(library.path / "library.json") != open.marker) return Update::whole;
  const Mark logs = stat_mark(library.log_folder());
  if (logs != open.logs) {
    auto paths = log_lines::log_files(library.log_folder());
    if (!paths) return Update::whole;
    for (const LogFile& file : open.files)
      if (std::find(paths->begin(), paths->end(), file.path) == paths->end()) return Update::whole;  // a log went away
    std::vector<LogFile> files;
    for (const fs::path& path : *paths) {
      auto known = std::find_if(open.files.begin(), open.files.end(), [&](const LogFile& f) { return f.path == path; });
      if (known != open.files.end()) files.push_back(std::move(*known));
      else files.push_back(new_log(path, true));
    }
    open.files = std::move(files);
    open.logs = logs;
  }
  for (LogFile& file : open.files) {
    if (file.pending.empty()) continue;
    const Mark now = stat_mark(file.path);
    if (!now.same_file(file.pending_mark) || now.size < file.pending_mark.size) return Update::whole;
    if (open.fold.use_count() > 1) return Update::held;
    if (!take_pending(open, file, kept)) return Update::whole;
  }
  std::vector<LogFile*> grown;
  for (LogFile& file : open.files) {
    const Mark now = stat_mark(file.path);
    if (now == file.mark) continue;
    const bool fresh = file.unread;
    if (now.size < 0 || (!fresh && !now.same_file(file.mark)) || now.size < file.mark.size) return Update::whole;
    if (now.size == file.mark.size && !fresh) return Update::whole;  // written over in place
    if (file.tail_folded) return Update::whole;                      // the line it folded went on
    grown.push_back(&file);
  }
  if (grown.empty()) return Update::current;
  if (open.fold.use_count() > 1) return Update::held;  // someone still reads the kept one

  fold_build::Appender appender(*open.fold);
  for (LogFile* file : grown) {
    const std::uint64_t start = file->consumed - file->guard.size();
    auto read = read_from(file->path, start);
    if (!read || !std::string_view(read->bytes).starts_with(file->guard)) return Update::whole;
    const Mark now = mark_of(read->info);
    if (!file->unread && !now.same_file(file->mark)) return Update::whole;
    const std::size_t end = read->bytes.size();
    const std::string_view bytes = appender.keep(std::move(read->bytes));
    const std::string_view fresh = bytes.substr(file->guard.size());
    const std::size_t newline = fresh.rfind('\n');
    const std::string_view whole = fresh.substr(0, newline == std::string_view::npos ? 0 : newline + 1);
    if (!fold_lines::fold_bytes(whole, appender)) return Update::whole;
    const std::string_view tail = fresh.substr(whole.size());
    if (!tail.empty() && fold_lines::reads_as_entry(tail) && !fold_lines::fold_bytes(tail, appender))
      return Update::whole;
    file->mark = mark_after(read->info, start + end);
    file->unread = false;
    note_read(*file, start, bytes);
  }
  if (!appender.finish()) return Update::whole;
  ++kept.counts.appended;
  next_generation(open, kept, appender.changes());
  return Update::current;
}

Open* find_open(Registry& kept, const fs::path& folder) {
  for (Open& open : kept.open)
    if (open.folder == folder) return &open;
  return nullptr;
}

// The kept fold brought up to the folder, if one is kept and appended bytes
// are all that changed; else nothing is kept of the library, unless
// `keep_held` and the kept fold only waits for its readers.
std::optional<SharedFold> kept_up_to_date(Registry& kept, const Library& library, bool keep_held) {
  Open* open = find_open(kept, library.path);
  if (!open) return std::nullopt;
  const Update update = bring_up_to_date(*open, library, kept);
  if (update == Update::current) {
    open->used = ++kept.tick;
    return SharedFold(open->fold, open->generation);
  }
  if (update == Update::held && keep_held) return std::nullopt;
  // Whatever was kept is dropped before folding again: a failed read keeps nothing.
  kept.open.erase(kept.open.begin() + (open - kept.open.data()));
  return std::nullopt;
}

}  // namespace

std::optional<SharedFold> state_if_kept(const Library& library) {
  Registry& kept = registry();
  std::lock_guard guard(kept.lock);
  return kept_up_to_date(kept, library, true);
}

SharedFold state(const Library& library) {
  Registry& kept = registry();
  std::unique_lock guard(kept.lock);
  if (auto current = kept_up_to_date(kept, library, false)) return std::move(*current);
  auto whole = fold_whole(library);
  if (!whole) return std::unexpected(whole.error());
  ++kept.counts.whole;
  if (kept.open.size() >= MOST_KEPT)
    kept.open.erase(std::min_element(kept.open.begin(), kept.open.end(),
                                     [](const Open& a, const Open& b) { return a.used < b.used; }));
  whole->used = ++kept.tick;
  whole->generation = ++kept.generations;
  kept.open.push_back(std::move(*whole));
  SharedFold folded(kept.open.back().fold, kept.open.back().generation);
  const std::vector<std::function<void(const SharedFold&)>> listeners = kept.listeners;
  guard.unlock();
  for (const auto& listener : listeners) listener(folded);
  return folded;
}

void after_whole_fold(std::function<void(const SharedFold&)> listener) {
  Registry& kept = registry();
  std::lock_guard guard(kept.lock);
  kept.listeners.push_back(std::move(listener));
}

void Changes::add(const Changes& later) {
  all = all || later.all;
  if (!later.works.empty()) {
    std::vector<std::string> both;
    both.reserve(works.size() + later.works.size());
    std::set_union(works.begin(), works.end(), later.works.begin(), later.works.end(), std::back_inserter(both));
    works = std::move(both);
  }
  collections = collections || later.collections;
  notes = notes || later.notes;
  attachments = attachments || later.attachments;
  memberships = memberships || later.memberships;
  merges = merges || later.merges;
}

Changes changes(const SharedFold& fold, std::uint64_t since) {
  Changes changed;
  if (fold.has_value() && since == fold.generation()) return changed;
  changed.all = true;
  if (!fold.has_value() || since == 0 || since > fold.generation()) return changed;
  Registry& kept = registry();
  std::lock_guard guard(kept.lock);
  for (const Open& open : kept.open) {
    // Generations rise along one library's steps: those from `since` up to
    // the fold's are what came between.
    auto first = std::find_if(open.history.begin(), open.history.end(), [&](const Step& s) { return s.from == since; });
    if (first == open.history.end()) continue;
    Changes between;
    for (auto step = first; step != open.history.end() && step->to <= fold.generation(); ++step) {
      between.add(step->changes);
      if (step->to == fold.generation()) return between;
    }
    return changed;
  }
  return changed;
}

void forget_all() {
  Registry& kept = registry();
  std::lock_guard guard(kept.lock);
  kept.open.clear();
}

Counts counts() {
  Registry& kept = registry();
  std::lock_guard guard(kept.lock);
  return kept.counts;
}

void appended(const fs::path& log_file, std::uint64_t before, std::span<const std::string_view> pieces,
              const struct stat& after) {
  Registry& kept = registry();
  std::lock_guard guard(kept.lock);
  Open* open = nullptr;
  for (Open& candidate : kept.open)
    if (candidate.folder / "log" == log_file.parent_path()) open = &candidate;
  if (!open) return;
  auto file = std::find_if(open->files.begin(), open->files.end(), [&](const LogFile& f) { return f.path == log_file; });
  if (file == open->files.end()) {
    if (before != 0) return;
    // This device's first entries: its log is new, and known from here on.
    LogFile created = new_log(log_file, false);
    created.mark.size = 0;
    file = open->files.insert(std::upper_bound(open->files.begin(), open->files.end(), created,
                                               [](const LogFile& a, const LogFile& b) { return a.path < b.path; }),
                              std::move(created));
  }
  const std::uint64_t known_end = file->pending.empty() ? file->consumed : file->pending_end;
  if (file->unread || file->tail_folded || known_end != before) return;  // the next read reads it
  if (file->pending.empty() && (file->mark.size < 0 || static_cast<std::uint64_t>(file->mark.size) != before)) return;
  std::uint64_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  if (static_cast<std::uint64_t>(after.st_size) != before + length) return;
  // A copy of a large batch (an import) beside the writer's own would double
  // what the write holds: the next read reads it from the log instead.
  if (open->fold.use_count() > 1 && file->pending.size() + length > MOST_HELD) return;
  file->pending.reserve(file->pending.size() + length);
  for (std::string_view piece : pieces) file->pending.append(piece);
  file->pending_end = static_cast<std::uint64_t>(after.st_size);
  file->pending_mark = mark_of(after);
  if (open->fold.use_count() > 1) return;  // still read elsewhere: taken at the next read
  if (!take_pending(*open, *file, kept)) kept.open.erase(kept.open.begin() + (open - kept.open.data()));
}

}  // namespace vexo_cite::kept
