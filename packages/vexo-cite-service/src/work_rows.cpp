#include "work_rows.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "vexo_cite/read.hpp"
#include "vexo_cite/split_work.hpp"
#include "vexo_cite/unicode.hpp"

namespace vexo_cite_service {

namespace {

namespace large_pages = vexo_cite::large_pages;
using vexo_cite::Json;

// Blocks grow from small (a small library's rows) to two large pages.
constexpr std::size_t FIRST_BLOCK = std::size_t{64} << 10;
constexpr std::size_t BIGGEST_BLOCK = 2 * large_pages::LARGE_PAGE;
// Past this many works, a whole library's rows are made on a few threads:
// all but two of the machine's, which the citation warm-up may be using.
constexpr std::size_t WORKS_PER_THREAD = 2000;
// A whole row costs several times its key: rows are made whole on more
// threads from fewer rows on.
constexpr std::size_t WHOLE_ROWS_PER_THREAD = 256;
constexpr std::size_t CORES_LEFT = 2;
// How many works ahead a walk over the fold asks for their fields.
constexpr std::size_t PREFETCHED = 4;
// Works a thread takes at a time: small enough that a thread the machine
// starts late takes less, large enough that taking costs nothing.
constexpr std::size_t KEYS_AT_A_TIME = 256;
constexpr std::size_t WHOLE_ROWS_AT_A_TIME = 32;
// A row's texts take a few hundred bytes: this many rows start on a whole
// large page, one fault where small pages would take a hundred or more.
constexpr std::size_t ROWS_FOR_A_LARGE_PAGE = 2000;

// The fields a whole row reads besides its sort key; the rest of a work is
// never built as Json.
constexpr std::string_view ROW_FIELDS[] = {"author", "container-title", "editor", "title"};

void append_names(std::string& out, const vexo_cite::Fields& fields, const char* field) {
  auto list = fields.find(field);
  if (list == fields.end() || !list->second.is_array()) return;
  for (const Json& person : list->second) {
    if (!person.is_object()) continue;
    for (const char* part : {"family", "given", "literal"}) {
      auto name = person.find(part);
      if (name == person.end() || !name->is_string()) continue;
      if (!out.empty()) out += ' ';
      out += name->get_ref<const std::string&>();
    }
  }
}

void append_quoted(std::string& out, const std::string& text) {
  out += ' ';
  out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::size_t row_threads() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::max<std::size_t>(4, cores > CORES_LEFT ? cores - CORES_LEFT : 0);
}

std::uint32_t size32(std::string_view text) {
  // No log line comes near; a text past this would only be cut short.
  return static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

bool row_before(const Row& a, const Row& b) {
  if (const auto order = a.author() <=> b.author(); order != 0) return order < 0;
  if (const auto order = a.year() <=> b.year(); order != 0) return order < 0;
  return a.id() < b.id();
}

RowTexts::Block::~Block() { large_pages::Allocator<char>().deallocate(start, capacity); }

const char* RowTexts::keep(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  if (blocks_.empty() || blocks_.back()->capacity - used_ < size) {
    const std::size_t grown = blocks_.empty() ? std::max(first_block_, FIRST_BLOCK)
                                              : std::min(2 * blocks_.back()->capacity, BIGGEST_BLOCK);
    const std::size_t capacity = std::max(grown, size);
    blocks_.push_back(std::make_unique<Block>(large_pages::Allocator<char>().allocate(capacity), capacity));
    used_ = 0;
  }
  char* const start = blocks_.back()->start + used_;
  char* at = start;
  for (std::string_view piece : pieces) at = std::copy(piece.begin(), piece.end(), at);
  used_ += size;
  return start;
}

void RowTexts::take(RowTexts&& other) {
  if (blocks_.empty()) {
    blocks_ = std::move(other.blocks_);
    used_ = other.used_;
  } else {
    // Taken blocks go first: the last block stays the one to fill.
    std::move(other.blocks_.begin(), other.blocks_.end(), std::inserter(blocks_, blocks_.begin()));
  }
  other.blocks_.clear();
  other.used_ = 0;
}

namespace {

// The merged view of a work of the fold when it is a representative out of
// the Trash; none for any other. `representative`: the work's entry in the
// fold's representatives, or none when it has none.
std::optional<vexo_cite::WorkView> live_view(const vexo_cite::Fold& fold, const vexo_cite::Thing& work,
                                             const std::string* representative) {
  if (representative && *representative != work.id) return std::nullopt;
  auto view = !representative || !fold.merges.members.contains(*representative)
                  ? std::optional<vexo_cite::WorkView>(std::in_place, work, std::vector<vexo_cite::Field>{})
                  : fold.view(work.id);
  if (!view || view->deleted) return std::nullopt;
  return view;
}

std::optional<vexo_cite::WorkView> live_view(const vexo_cite::Fold& fold, const vexo_cite::Thing& work) {
  const auto rep = fold.merges.representative.find(work.id);
  return live_view(fold, work, rep == fold.merges.representative.end() ? nullptr : &rep->second);
}

std::optional<vexo_cite::WorkView> live_view(const vexo_cite::Fold& fold, std::string_view id) {
  const vexo_cite::Thing* work = fold.works.find(id);
  if (!work) return std::nullopt;
  return live_view(fold, *work);
}

// A row's sort key: its author and year.
struct Key {
  std::string author, year;
};

Key key_of(const vexo_cite::Thing& view) {
  vexo_cite::Value author, issued, year;
  for (const vexo_cite::Field& field : view.fields) {
    if (field.name == "author") author = field.value;
    else if (field.name == "issued") issued = field.value;
    else if (field.name == "year") year = field.value;
  }
  return {vexo_cite::read::authors(author), vexo_cite::read::year(issued, year)};
}

// The whole row of a live view whose sort key is already known.
Row whole_row(const vexo_cite::WorkView& view, std::string_view id, std::string_view author, std::string_view year,
              RowTexts& texts) {
  vexo_cite::Fields fields;
  for (const vexo_cite::Field& field : view.fields)
    if (std::find(std::begin(ROW_FIELDS), std::end(ROW_FIELDS), field.name) != std::end(ROW_FIELDS))
      fields.emplace_hint(fields.end(), std::string(field.name), field.value.json());
  const std::string title = vexo_cite::read::text(fields, "title");
  const std::string container = vexo_cite::read::text(fields, "container-title");
  std::string names;
  append_names(names, fields, "author");
  append_names(names, fields, "editor");
  append_quoted(names, std::string(year));
  append_quoted(names, title);
  append_quoted(names, container);
  const std::string search = vexo_cite::unicode::to_lower(names);
  Row row;
  row.whole = true;
  row.id_size = size32(id);
  row.author_size = size32(author);
  row.year_size = size32(year);
  row.title_size = size32(title);
  row.container_size = size32(container);
  row.search_size = size32(search);
  row.text = texts.keep({id.substr(0, row.id_size), author.substr(0, row.author_size), year.substr(0, row.year_size),
                         std::string_view(title).substr(0, row.title_size),
                         std::string_view(container).substr(0, row.container_size),
                         std::string_view(search).substr(0, row.search_size)});
  return row;
}

}  // namespace

Row row_of(const vexo_cite::Fold& fold, std::string_view id, RowTexts& texts) {
  const auto view = live_view(fold, id);
  if (!view) return {};
  const Key key = key_of(*view);
  return whole_row(*view, id, key.author, key.year, texts);
}

namespace {

// The row of a live work holding only its sort key, which costs a fraction
// of the whole; `representative` as for live_view.
Row key_row(const vexo_cite::Fold& fold, const vexo_cite::Thing& work, const std::string* representative,
            RowTexts& texts) {
  const auto view = live_view(fold, work, representative);
  if (!view) return {};
  const Key key = key_of(*view);
  Row row;
  row.id_size = size32(work.id);
  row.author_size = size32(key.author);
  row.year_size = size32(key.year);
  row.text = texts.keep({work.id.substr(0, row.id_size), std::string_view(key.author).substr(0, row.author_size),
                         std::string_view(key.year).substr(0, row.year_size)});
  return row;
}

}  // namespace

std::size_t KeptRows::count(const vexo_cite::kept::SharedFold& fold) {
  if (filled_ && generation_ == fold.generation()) return count_;
  const vexo_cite::kept::Changes changed =
      filled_ ? vexo_cite::kept::changes(fold, generation_) : vexo_cite::kept::Changes::everything();
  // Rows made again leave their old texts behind: once those outweigh the
  // live ones, everything is made afresh.
  if (changed.all || changed.merges || changed.works.size() > count_ / 4 + 64 || dead_bytes_ > live_bytes_) {
    make_all(*fold);
  } else {
    merge_to(count_);
    remake(*fold, changed.works);
    count_ = rows_.size();
  }
  filled_ = true;
  generation_ = fold.generation();
  return count_;
}

void KeptRows::make_all(const vexo_cite::Fold& fold) {
  // Each thread sorts the keys it made into a run of its own; the runs are
  // merged only as far as rows are read.
  std::vector<Rows> runs;
  RowTexts texts;
  std::mutex made_lock;
  const std::size_t threads = row_threads();
  vexo_cite::share_work(fold.works.size(), WORKS_PER_THREAD, KEYS_AT_A_TIME, [&](vexo_cite::Taker& take) {
    RowTexts mine;
    Rows run;
    run.reserve(fold.works.size() / threads);
    const auto& representatives = fold.merges.representative;
    for (auto [from, to] = take(); from < to; std::tie(from, to) = take()) {
      // Works and representatives are both in byte order of their ids: one
      // walk through each finds every work's entry.
      auto rep = representatives.lower_bound((fold.works.begin() + from)->id);
      for (std::size_t i = from; i < to; ++i) {
        const vexo_cite::Thing& work = *(fold.works.begin() + i);
        // The fields lie all over the fold: the next works' are asked for
        // while this one is read.
        if (i + PREFETCHED < to) __builtin_prefetch((fold.works.begin() + i + PREFETCHED)->fields.data());
        while (rep != representatives.end() && rep->first < work.id) ++rep;
        const std::string* representative =
            rep != representatives.end() && rep->first == work.id ? &rep->second : nullptr;
        if (Row row = key_row(fold, work, representative, mine); row.text) run.push_back(row);
      }
    }
    std::sort(run.begin(), run.end(), row_before);
    const std::lock_guard hold(made_lock);
    texts.take(std::move(mine));
    if (!run.empty()) runs.push_back(std::move(run));
  }, threads);
  runs_ = std::move(runs);
  heads_.assign(runs_.size(), 0);
  count_ = 0;
  live_bytes_ = 0;
  for (const Rows& run : runs_) {
    count_ += run.size();
    for (const Row& row : run) live_bytes_ += row.size();
  }
  dead_bytes_ = 0;
  rows_ = Rows();
  whole_before_ = 0;
  rows_.reserve(count_);
  texts_ = std::move(texts);
}

void KeptRows::merge_to(std::size_t end) {
  end = std::min(end, count_);
  while (rows_.size() < end) {
    std::size_t least = runs_.size();
    for (std::size_t r = 0; r < runs_.size(); ++r)
      if (heads_[r] < runs_[r].size() &&
          (least == runs_.size() || row_before(runs_[r][heads_[r]], runs_[least][heads_[least]])))
        least = r;
    rows_.push_back(runs_[least][heads_[least]++]);
  }
  if (rows_.size() == count_) {
    runs_.clear();
    heads_.clear();
  }
}

const Row& KeptRows::whole(const vexo_cite::Fold& fold, std::size_t at, std::size_t ahead) {
  const std::size_t to = std::min(count_, at + std::max<std::size_t>(ahead, 1));
  merge_to(at + 1);
  if (rows_[at].whole) return rows_[at];
  merge_to(to);
  std::mutex made_lock;
  const std::size_t threads = row_threads();
  vexo_cite::share_work(to - at, WHOLE_ROWS_PER_THREAD, WHOLE_ROWS_AT_A_TIME, [&](vexo_cite::Taker& take) {
    RowTexts mine((to - at) / threads >= ROWS_FOR_A_LARGE_PAGE ? large_pages::LARGE_PAGE : 0);
    std::size_t replaced = 0, added = 0;
    for (auto [from, end] = take(); from < end; std::tie(from, end) = take())
      for (std::size_t i = at + from; i < at + end; ++i) {
        Row& row = rows_[i];
        if (row.whole) continue;
        const auto view = live_view(fold, row.id());
        if (!view) continue;  // not of this fold: a caller's fault, the key row stays
        const Row made = whole_row(*view, row.id(), row.author(), row.year(), mine);
        replaced += row.size();
        added += made.size();
        row = made;
      }
    const std::lock_guard hold(made_lock);
    texts_.take(std::move(mine));
    live_bytes_ += added;
    live_bytes_ -= replaced;
    dead_bytes_ += replaced;
  }, threads);
  return rows_[at];
}

bool KeptRows::all_whole() {
  // Rows only ever become whole here and in whole(); making rows again
  // moves them, and starts the mark again.
  while (whole_before_ < rows_.size() && rows_[whole_before_].whole) ++whole_before_;
  return whole_before_ >= count_;
}

bool KeptRows::make_whole_some(const vexo_cite::Fold& fold, std::uint64_t generation, std::size_t batch) {
  if (!filled_ || generation_ != generation || all_whole()) return false;
  whole(fold, whole_before_, batch);
  return true;
}

void KeptRows::remake(const vexo_cite::Fold& fold, const std::vector<std::string>& changed) {
  std::set<std::string, std::less<>> representatives;
  for (const std::string& id : changed) representatives.insert(fold.resolve(id));
  const auto old_end = std::remove_if(rows_.begin(), rows_.end(), [&](const Row& row) {
    if (!representatives.contains(row.id())) return false;
    live_bytes_ -= row.size();
    dead_bytes_ += row.size();
    return true;
  });
  rows_.erase(old_end, rows_.end());
  whole_before_ = 0;
  const std::size_t kept = rows_.size();
  for (const std::string& id : representatives)
    if (const Row row = row_of(fold, id, texts_); row.text) {
      rows_.push_back(row);
      live_bytes_ += row.size();
    }
  std::sort(rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end(), row_before);
  std::inplace_merge(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end(), row_before);
}

}  // namespace vexo_cite_service
