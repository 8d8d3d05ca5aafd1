#pragma once
// The works a document carries in the body of the standing and add requests.
#include <expected>
#include <string_view>
#include <vector>

#include "vexo_cite/document.hpp"
#include "vexo_cite_service/body.hpp"
#include "vexo_cite_service/service.hpp"

namespace vexo_cite_service::carried_works {

// The stamp of a carried work: it carries no time, and taking works in
// stamps everything with this computer's own clock.
vexo_cite::Hlc timeless_stamp();

// One DocumentWork per item, in the order sent (repeated ids stay), or
// Fault::BadRequest "The request could not be read: ...".
std::expected<std::vector<vexo_cite::DocumentWork>, Fault> read(std::string_view body);

}  // namespace vexo_cite_service::carried_works
