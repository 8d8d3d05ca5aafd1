#include "work_rows.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>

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
constexpr std::size_t CORES_LEFT = 2;
// A row's texts take a few hundred bytes: this many rows start on a whole
// large page, one fault where small pages would take a hundred or more.
constexpr std::size_t ROWS_FOR_A_LARGE_PAGE = 2000;

// The fields a row reads; the rest of a work is never built as Json.
constexpr std::string_view ROW_FIELDS[] = {"author", "container-title", "editor", "issued", "title", "year"};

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

Row row_of(const vexo_cite::Fold& fold, std::string_view id, RowTexts& texts) {
  if (!fold.works.contains(id)) return {};
  if (auto rep = fold.merges.representative.find(id); rep != fold.merges.representative.end() && rep->second != id)
    return {};
  const auto view = fold.view(id);
  if (!view || view->deleted) return {};
  vexo_cite::Fields fields;
  for (const vexo_cite::Field& field : view->fields)
    if (std::find(std::begin(ROW_FIELDS), std::end(ROW_FIELDS), field.name) != std::end(ROW_FIELDS))
      fields.emplace_hint(fields.end(), std::string(field.name), field.value.json());
  const std::string year = vexo_cite::read::year(fields);
  const std::string title = vexo_cite::read::text(fields, "title");
  const std::string container = vexo_cite::read::text(fields, "container-title");
  std::string names;
  append_names(names, fields, "author");
  append_names(names, fields, "editor");
  append_quoted(names, year);
  append_quoted(names, title);
  append_quoted(names, container);
  const std::string search = vexo_cite::unicode::to_lower(names);
  const std::string author = vexo_cite::read::authors(fields);
  Row row;
  row.id_size = size32(id);
  row.author_size = size32(author);
  row.year_size = size32(year);
  row.title_size = size32(title);
  row.container_size = size32(container);
  row.search_size = size32(search);
  row.text = texts.keep({id.substr(0, row.id_size), std::string_view(author).substr(0, row.author_size),
                         std::string_view(year).substr(0, row.year_size),
                         std::string_view(title).substr(0, row.title_size),
                         std::string_view(container).substr(0, row.container_size),
                         std::string_view(search).substr(0, row.search_size)});
  return row;
}

const KeptRows::Rows& KeptRows::rows(const vexo_cite::kept::SharedFold& fold) {
  if (filled_ && generation_ == fold.generation()) return rows_;
  const vexo_cite::kept::Changes changed =
      filled_ ? vexo_cite::kept::changes(fold, generation_) : vexo_cite::kept::Changes::everything();
  // Rows made again leave their old texts behind: once those outweigh the
  // live ones, everything is made afresh.
  if (changed.all || changed.merges || changed.works.size() > rows_.size() / 4 + 64 || dead_bytes_ > live_bytes_)
    make_all(*fold);
  else
    remake(*fold, changed.works);
  filled_ = true;
  generation_ = fold.generation();
  return rows_;
}

void KeptRows::make_all(const vexo_cite::Fold& fold) {
  Rows made(fold.works.size());
  RowTexts texts;
  std::mutex texts_lock;
  vexo_cite::split_work(made.size(), WORKS_PER_THREAD, [&](std::size_t from, std::size_t to) {
    RowTexts mine(to - from >= ROWS_FOR_A_LARGE_PAGE ? large_pages::LARGE_PAGE : 0);
    for (std::size_t i = from; i < to; ++i) made[i] = row_of(fold, (fold.works.begin() + i)->id, mine);
    const std::lock_guard hold(texts_lock);
    texts.take(std::move(mine));
  }, row_threads());
  made.erase(std::remove_if(made.begin(), made.end(), [](const Row& row) { return row.text == nullptr; }), made.end());
  std::sort(made.begin(), made.end(), row_before);
  rows_ = std::move(made);
  texts_ = std::move(texts);
  live_bytes_ = 0;
  for (const Row& row : rows_) live_bytes_ += row.size();
  dead_bytes_ = 0;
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
