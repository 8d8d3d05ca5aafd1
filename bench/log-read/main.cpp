// Writes a log folder of about 80 MB (three devices, works with CSL-JSON
// fields, some non-ASCII text) and times log::read_all over it.
//   log_read_bench [megabytes] [rounds] [parse|read]
// "parse" times only reading, splitting and parsing (entries dropped at once);
// "read" only log::read_all.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.hpp"
#include "log_lines.hpp"
#include "vexo_cite/log.hpp"

using namespace vexo_cite;
namespace fs = std::filesystem;

namespace {

// The case numbers follow the order of FIELDS, since the caller uses n % 6 for both; a field added
// or moved there needs the same change here.
Json field_value(std::size_t n, int which) {
  switch (which) {
    case 0:
      return "On the " + std::to_string(n) + "th study of r\xc3\xa9sum\xc3\xa9s and their readers in a long title";
    case 1:
      return Json::array({{{"family", "M\xc3\xbcller"}, {"given", "Anna"}}, {{"family", "Smith"}, {"given", "J."}}});
    case 2:
      // Years run from 2000 to 2024 and months start at 1, because n % 12 alone could give 0.
      return {{"date-parts", Json::array({Json::array({2000 + static_cast<int>(n % 25), 1 + n % 12})})}};
    case 3:
      return "10.1000/journal." + std::to_string(n);
    case 4:
      return Json::array({{{"keying", 2}, {"kind", "doi"}, {"value", "10.1000/journal." + std::to_string(n)}},
                          {{"keying", 2}, {"kind", "title-year-author"}, {"value", "study resumes 2001 muller"}}});
    default:
      return n % 2 == 0;
  }
}

const char* FIELDS[] = {"title", "author", "issued", "DOI", "keys", "deleted"};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 80;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";  // "parse": time that stage alone
  std::string pattern = (fs::temp_directory_path() / "log-read-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;

  const std::vector<std::string> devices = {"0123456789ab", "3c3c3c3c3c3c", "ffffffffffff"};
  std::vector<std::ofstream> outs;
  for (const auto& d : devices) outs.emplace_back(folder / (d + ".jsonl"), std::ios::binary);
  std::size_t bytes = 0, lines = 0;
  // The target counts bytes over all devices together, in units of 1,000,000, and the line that
  // reaches it is the last one written.
  for (std::size_t n = 0; bytes < megabytes * 1000000; ++n) {
    const std::size_t device = n % devices.size();
    // Six entries in a row describe one work, one for each field, and the padding keeps the id at
    // 26 characters. For n = 13 the work number is 2, the field is 13 % 6 = 1 (author) and the
    // device is 13 % 3 = 1.
    const std::string work = "01HZY" + std::string(21 - std::to_string(n / 6).size(), '0') + std::to_string(n / 6);
    // Two entries share each millisecond and the counter tells them apart, so no two have the same
    // stamp: n = 12 and n = 13 both get 1700000000006, with counters 0 and 1.
    Entry e = Entry::make(Hlc{1700000000000 + n / 2, static_cast<std::uint16_t>(n % 2), devices[device]}, Kind::work,
                          work, FIELDS[n % 6], field_value(n, static_cast<int>(n % 6)));
    const std::string line = e.line().value() + "\n";
    outs[device] << line;
    bytes += line.size();
    ++lines;
  }
  // Destroying the streams flushes and closes the files; without it the reads below could miss
  // lines still buffered.
  outs.clear();
  std::printf("log: %zu lines, %.1f MB in %zu files\n", lines, bytes / 1e6, devices.size());

  if (only != "read") {
  // The shared first stage alone: read each file, split it into lines, check UTF-8.
  std::vector<double> split_seconds;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t visited = 0;
    const std::vector<fs::path> log_files = log_lines::log_files(folder).value();
    for (const fs::path& file : log_files) {
      // This hides the outer bytes, which keeps the size of the whole log for the rate printed at
      // the end.
      const std::string bytes = files::read_file(file).value();
      log_lines::for_each_line(bytes, [&](const log_lines::Line&) { ++visited; });
    }
    split_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A round that missed lines would look faster than it is, so the count must match what was
    // written.
    if (visited != lines) return 1;
  }
  std::sort(split_seconds.begin(), split_seconds.end());
  std::printf("read and split: best %.3f s\n", split_seconds.front());

  {
    std::vector<double> parse_seconds;
    for (int r = 0; r < rounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      std::size_t parsed = 0;
      const std::vector<fs::path> log_files = log_lines::log_files(folder).value();
      for (const fs::path& file : log_files) {
        const std::string bytes = files::read_file(file).value();
        // The parsed entry is a temporary that dies within this statement, so the time includes
        // freeing it but not gathering entries into a list.
        log_lines::for_each_line(bytes, [&](const log_lines::Line& l) { parsed += Entry::parse_line(l.text).has_value(); });
      }
      parse_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (parsed != lines) return 1;
    }
    std::sort(parse_seconds.begin(), parse_seconds.end());
    std::printf("parse, entries dropped: best %.3f s\n", parse_seconds.front());
  }

  if (only == "parse") return 0;
  }
  std::vector<double> seconds;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto read = log::read_all(folder);
    // The clock stops before the checks and before the entries are freed, so neither counts
    // towards read_all.
    const auto stop = std::chrono::steady_clock::now();
    // A round counts only if the read succeeded, returned every line written and reported none as
    // malformed.
    if (!read || read->entries.size() != lines || !read->malformed.empty()) {
      std::fprintf(stderr, "read failed\n");
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  // After the sort the front is the fastest round, and the rate is taken from it. With five rounds
  // the median is index 2; an even number of rounds gives the upper of the two middle values.
  std::printf("read_all: best %.3f s, median %.3f s (%.0f MB/s)\n", seconds.front(), seconds[seconds.size() / 2],
              bytes / 1e6 / seconds.front());
  fs::remove_all(folder);
  return 0;
}
