/*
 * Turns a request body into works, one per item in the order read; a body that can't be read gives
 * a fault and no works at all.
 */
#include "vexo_cite_service/carried_works.hpp"

namespace vexo_cite_service::carried_works {

// Every work gets this same stamp, so stamps can't order them.
vexo_cite::Hlc timeless_stamp() { return vexo_cite::Hlc{0, 0, "000000000000"}; }

std::expected<std::vector<vexo_cite::DocumentWork>, Fault> read(std::string_view body) {
  auto ask = read_ask(body);
  if (!ask) return std::unexpected(unreadable(ask.error()));
  std::vector<vexo_cite::DocumentWork> works;
  works.reserve(ask->items.size());
  for (Item& item : ask->items)
    works.push_back(vexo_cite::DocumentWork{std::move(item.id), timeless_stamp(), std::move(item.csl),
                                            std::move(item.keys)});
  return works;
}

}  // namespace vexo_cite_service::carried_works
