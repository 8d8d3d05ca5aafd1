// Serves one library folder with the citation service on a port the system
// chooses, so the Writer extension's tests run against the real service
// beside whatever holds the service's own port. Creates the library when the
// folder has none, takes in the works of an optional BibTeX file, prints the
// port on a line of its own and serves until it is killed.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "vexo_cite/import.hpp"
#include "vexo_cite/library.hpp"
#include "vexo_cite_service/server.hpp"
#include "vexo_cite_service/service.hpp"

namespace fs = std::filesystem;

namespace {

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

vexo_cite::Result<vexo_cite::Library> open_or_create(const fs::path& folder) {
  if (fs::exists(folder / "library.json")) return vexo_cite::Library::open(folder);
  return vexo_cite::Library::create(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: " << argv[0] << " LIBRARY-FOLDER [BIBTEX-FILE]\n";
    return 2;
  }
  const fs::path folder = argv[1];
  auto library = open_or_create(folder);
  if (!library) {
    std::cerr << library.error().text << "\n";
    return 1;
  }
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      std::cerr << "cannot read " << argv[2] << "\n";
      return 1;
    }
    auto imported = vexo_cite::import::bibtex(*library, text, now_ms());
    if (!imported) {
      std::cerr << imported.error().text << "\n";
      return 1;
    }
  }

  auto service = vexo_cite_service::Service::default_library(0);
  service.opener = [folder]() -> std::expected<vexo_cite::Library, std::string> {
    auto opened = vexo_cite::Library::open(folder);
    if (!opened) return std::unexpected(opened.error().text);
    return std::move(*opened);
  };
  auto port = vexo_cite_service::start(0, std::move(service));
  if (!port) {
    std::cerr << port.error() << "\n";
    return 1;
  }
  std::cout << *port << std::endl;
  for (;;) ::pause();
}
