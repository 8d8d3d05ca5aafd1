#pragma once
// JSON values. nlohmann's default object is a std::map, so members are held,
// visited and written in byte order of their names, which the log relies on.
#include <nlohmann/json.hpp>

namespace vexo_cite {
using Json = nlohmann::json;
}
