// The account's list of libraries, read tolerantly: an element the program
// cannot use is skipped, a member it cannot use takes its empty value, and
// nothing here fails the sync that asked.
#include "vexo_cloud/cloud.hpp"

namespace vexo_cloud {

using vexo_cite::Json;

namespace {

// A non-negative whole number that fits 64 bits; fractions and negatives are 0.
std::uint64_t byte_count(const Json& element) {
  const auto found = element.find("bytes");
  if (found == element.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return 0;
}

}  // namespace

nlohmann::ordered_json to_json(const Held& held) {
  nlohmann::ordered_json out;
  out["id"] = held.id;
  out["name"] = held.name;
  out["bytes"] = held.bytes;
  return out;
}

std::vector<Held> held_libraries(const Json& body) {
  std::vector<Held> out;
  if (!body.is_object()) return out;
  const auto list = body.find("libraries");
  if (list == body.end() || !list->is_array()) return out;
  for (const Json& element : *list) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    const auto name = element.find("name");
    out.push_back(Held{id->get<std::string>(), name != element.end() && name->is_string() ? name->get<std::string>() : "",
                       byte_count(element)});
  }
  return out;
}

std::expected<std::vector<Held>, std::string> Http::libraries(std::string_view site, std::string_view token) {
  auto made = client();
  if (!made) return std::unexpected(made.error());
  auto answer = made->get(std::string(bare_site(site)) + "/api/sync/", token);
  if (!answer) return std::unexpected(offline(answer.error()));
  const Json body = answer->json();
  if (answer->status != 200) return std::unexpected(refusal(answer->status, body));
  return held_libraries(body);
}

}  // namespace vexo_cloud
