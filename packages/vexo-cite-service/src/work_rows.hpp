#pragma once
// The rows GET /v1/works filters: every live work's row, by author, year and
// id, kept over the library's folds so that after a change only the rows of
// the works it touched are made again.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "vexo_cite/kept.hpp"
#include "vexo_cite/large_pages.hpp"

namespace vexo_cite_service {

// One work's row. Its texts lie end to end in a RowTexts block: id, author,
// year, title, container, then the search text (lower case: names, year,
// title and container). A row not yet whole holds only its sort key: id,
// author and year.
struct Row {
  const char* text = nullptr;  // none: no row
  std::uint32_t id_size = 0, author_size = 0, year_size = 0, title_size = 0, container_size = 0, search_size = 0;
  bool whole = false;

  std::string_view id() const { return {text, id_size}; }
  std::string_view author() const { return {text + id_size, author_size}; }
  std::string_view year() const { return {text + id_size + author_size, year_size}; }
  std::string_view title() const { return {text + id_size + author_size + year_size, title_size}; }
  std::string_view container() const {
    return {text + id_size + author_size + year_size + title_size, container_size};
  }
  std::string_view search() const {
    return {text + id_size + author_size + year_size + title_size + container_size, search_size};
  }
  std::size_t size() const {
    return std::size_t{id_size} + author_size + year_size + title_size + container_size + search_size;
  }
};

// By author, year and id: ids are unique, so this is the stable sort by
// author and year.
bool row_before(const Row& a, const Row& b);

// Texts kept in large blocks: a whole library's rows are made at once, and
// a page fault per 4 KiB of them would cost more than making them.
class RowTexts {
 public:
  // `first_block`: bytes of the first block, for the rows about to be made.
  explicit RowTexts(std::size_t first_block = 0) : first_block_(first_block) {}
  RowTexts(RowTexts&&) = default;
  RowTexts& operator=(RowTexts&&) = default;

  // A copy of the pieces end to end, valid while this (or what it was moved
  // into) lives.
  const char* keep(std::initializer_list<std::string_view> pieces);
  // Takes over the other's blocks.
  void take(RowTexts&& other);

 private:
  struct Block {
    char* start = nullptr;
    std::size_t capacity = 0;
    ~Block();
    Block(char* s, std::size_t c) : start(s), capacity(c) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
  };
  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::size_t first_block_ = 0;
};

// The row of a representative's merged view, its texts kept in `texts`; no
// row when it is in the Trash or no work of the fold.
Row row_of(const vexo_cite::Fold& fold, std::string_view id, RowTexts& texts);

// Rows of a whole library are first made as sort keys only: a list of the
// first rows needs the order of every work but the texts of a few. Rows are
// made whole as readers reach them.
class KeptRows {
 public:
  using Rows = std::vector<Row, vexo_cite::large_pages::Allocator<Row>>;

  // The number of rows of this fold, kept rows brought up to it first. The
  // caller holds `lock()` while it reads them.
  std::size_t count(const vexo_cite::kept::SharedFold& fold);
  // Row `at` of those, in order and whole. When it is not whole yet, it and
  // the rows after it up to `ahead` in all are made whole from `fold`, the
  // fold last given to count().
  const Row& whole(const vexo_cite::Fold& fold, std::size_t at, std::size_t ahead);
  // Whether every row of the last count() is whole.
  bool all_whole();
  // Makes up to `batch` more rows whole, when `fold` of `generation` is
  // still the one the rows are of; answers whether any are left to make.
  bool make_whole_some(const vexo_cite::Fold& fold, std::uint64_t generation, std::size_t batch);
  std::mutex& lock() { return lock_; }

 private:
  void make_all(const vexo_cite::Fold& fold);
  // Merges the runs until `end` rows are in order.
  void merge_to(std::size_t end);
  void remake(const vexo_cite::Fold& fold, const std::vector<std::string>& changed);

  std::mutex lock_;
  bool filled_ = false;
  std::uint64_t generation_ = 0;
  std::size_t count_ = 0;
  std::size_t whole_before_ = 0;     // every row of rows_ before this is whole
  Rows rows_;                        // the first rows in order
  std::vector<Rows> runs_;           // the rest, in sorted runs from each
  std::vector<std::size_t> heads_;   // the first row of each run not yet in rows_
  RowTexts texts_;
  std::size_t live_bytes_ = 0;
  std::size_t dead_bytes_ = 0;  // texts of rows made again since the last whole making
};

}  // namespace vexo_cite_service
