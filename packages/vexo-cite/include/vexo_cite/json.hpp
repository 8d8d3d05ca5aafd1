#pragma once
// JSON values. nlohmann's default object is a std::map, so members are held,
// visited and written in byte order of their names, which the log relies on.
#include <nlohmann/json.hpp>

namespace vexo_cite {
using Json = nlohmann::json;
// A field map: a work's fields, a CSL-JSON record. The same type as a JSON
// object's members, so a record converts to and from Json without reordering.
using Fields = Json::object_t;
}  // namespace vexo_cite
