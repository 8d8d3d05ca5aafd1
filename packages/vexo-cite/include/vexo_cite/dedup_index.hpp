#pragma once
// Duplicate proposals kept from one fold to the next. A pair's evidence
// depends only on the two works' keys, titles and first authors, so the index
// keeps those per live work, the works carrying each key, each author's
// titles by their rarest words, and the pairs found; a new fold is compared
// with the kept works, and only works that came, went or changed are looked at
// again. The answer is always what proposing over the whole fold gives.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/dedup.hpp"
#include "vexo_cite/fold.hpp"

namespace vexo_cite::dedup {

class ProposalIndex {
 public:
  ProposalIndex();
  ~ProposalIndex();
  ProposalIndex(ProposalIndex&&) noexcept;
  ProposalIndex& operator=(ProposalIndex&&) noexcept;

  // Brings the index up to the fold's works; answers the fold's proposals,
  // ordered by a, then b.
  std::vector<Proposal> update(const Fold& fold);
  // The same when only the named works (merged-away members standing for
  // their groups) can differ from the fold the index last saw, and the merge
  // groups are as they were: only those are looked at.
  std::vector<Proposal> update(const Fold& fold, std::span<const std::string> named);

  // Whether nothing is kept yet.
  bool empty() const;

  // The strong proposals of the fold, as update answers them, worked out
  // afresh without reading every title: for a fold the index has not seen.
  static std::vector<Proposal> strong_afresh(const Fold& fold);

  // The proposal of the two works, as update answers it for the fold, worked
  // out from those two alone: none when they are not a proposed pair.
  static std::optional<Proposal> pair_afresh(const Fold& fold, std::string_view x, std::string_view y);

  // Works the last update looked at again: every live work when it started
  // afresh, else those that came, went or changed.
  std::size_t last_changed() const;
  // Works the last update compared with what it kept: every live work, or
  // the named ones.
  std::size_t last_compared() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexo_cite::dedup
