#pragma once
// Attachments: files copied once into the library's content-addressed blob
// store ("blobs/{sha256}.{extension}") and recorded as "attachment" entities.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::attach {

struct Attachment {
  std::string id;
  std::string work;
  std::string blob;
  std::string name;
  std::string media_type;
  std::uint64_t size = 0;
  bool available = false;
  bool operator==(const Attachment&) const = default;
};
// {"id","work","blob","name","media_type","size","available"} in that order,
// which is why this form is an ordered_json and not a byte-ordered Json.
nlohmann::ordered_json to_json(const Attachment& attachment);
void to_json(nlohmann::ordered_json& out, const Attachment& attachment);

struct Hashed {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  bool operator==(const Hashed&) const = default;
};

Result<Hashed> hash_file(const std::filesystem::path& file);
std::optional<std::filesystem::path> blob_path(const Library& library, std::string_view blob);
Result<std::string> attach(const Library& library, std::string_view work, const std::filesystem::path& file,
                           std::uint64_t now);
Status detach(const Library& library, std::string_view attachment, std::uint64_t now);
std::vector<Attachment> attachments_of(const Library& library, const Fold& fold, std::string_view work);
std::string text(const Thing& thing, std::string_view field);
// Removes blob files that only purged works needed; never fails.
std::vector<std::string> sweep_purged(const Library& library, const Fold& fold);

}  // namespace vexo_cite::attach
