/*
 * Builds entries whose order rests on the millisecond alone, since device and counter are fixed;
 * two entries given the same millisecond get equal stamps, so a test that needs another device
 * must call Entry::make itself.
 */
#pragma once
// Entries for fold tests: one device, a stamp per millisecond.
#include <cstdint>
#include <string>

#include "vexo_cite/entry.hpp"

namespace entry_builders {

inline const std::string DEV = "aaaaaaaaaaaa";

inline vexo_cite::Entry put(std::uint64_t millis, vexo_cite::Kind kind, std::string id, std::string field,
                            vexo_cite::Json value) {
  return vexo_cite::Entry::make(vexo_cite::Hlc{millis, 0, DEV}, kind, std::move(id), std::move(field),
                                std::move(value));
}
inline vexo_cite::Entry work(std::uint64_t millis, std::string id, std::string field, vexo_cite::Json value) {
  return put(millis, vexo_cite::Kind::work, std::move(id), std::move(field), std::move(value));
}

}  // namespace entry_builders
