#pragma once
// Attaching several files in one operation (the files of an export): the fold
// and the clock are read once for all of them, and the attachments written
// along the way count as held, so a file named twice is attached once.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexo_cite/error.hpp"
#include "vexo_cite/fold.hpp"
#include "vexo_cite/hlc.hpp"
#include "vexo_cite/library.hpp"

namespace vexo_cite::attach {

struct Session {
  const Fold& fold;  // the library as read once, before the first attach
  Clock& clock;      // has observed the whole log; each attach stamps with it

  struct Written {
    std::string work;
    std::string blob;
    std::string id;
  };
  std::vector<Written> written;
};

// `attach::attach` within a session: each attachment is still its own append.
Result<std::string> attach(const Library& library, Session& session, std::string_view work,
                           const std::filesystem::path& file, std::uint64_t now);

}  // namespace vexo_cite::attach
