// Times identity::keys_for over 50,000 works shaped like a real library:
// most titles plain ASCII, some with accents, a DOI on most, an ISBN on some.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vexo_cite/identity.hpp"

using namespace vexo_cite;

namespace {

// The work depends on i alone, so every run times the same input. The steps 5, 4, 7 and 11 share
// no factor, so the features meet in every combination: work 0 has accents, an ISBN and an arXiv
// number but no DOI.
Fields work(int i) {
  Fields f;
  const bool accented = i % 5 == 0;
  // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it.
  f["title"] = std::string(accented ? "\xC3\x89tude compar\xC3\xA9" "e des m\xC3\xA9thodes n\xC2\xB0 "
                                    : "A comparative study of methods, part ") +
               std::to_string(i);
  f["author"] = Json::array({Json{{"family", accented ? "M\xC3\xBCller" : "Smith"}, {"given", "Ann"}},
                             Json{{"family", "Jones"}}});
  f["issued"] = Json{{"date-parts", Json::array({Json::array({1990 + i % 30, 5})})}};
  if (i % 4 != 0) f["DOI"] = "https://doi.org/10.1000/ABC." + std::to_string(i);
  if (i % 7 == 0) f["ISBN"] = "0-306-40615-2";
  if (i % 11 == 0) f["number"] = "arXiv:2101." + std::to_string(10000 + i) + "v2";
  f["type"] = "article-journal";
  f["container-title"] = "Journal of Things";
  return f;
}

}  // namespace

int main() {
  constexpr int WORKS = 50000;
  std::vector<Fields> works;
  works.reserve(WORKS);
  // Built before any clock starts, so only keys_for is timed.
  for (int i = 0; i < WORKS; ++i) works.push_back(work(i));

  std::size_t keys = 0;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : works) keys += identity::keys_for(f).size();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  // Each of the five rounds adds the same total, hence the division.
  std::printf("keys_for over %d works: %.1f ms (best of 5; %zu keys)\n", WORKS, best, keys / 5);
}
