// How long a bypass-list wildcard takes against a host that makes a
// backtracking matcher explode ("*a*a*...*b" against "aaaa..."), for growing
// numbers of stars and host lengths. Prints one line per case:
//   wildcard: 11 stars, 40-byte host: 0.52 us per match (no match)
#include <chrono>
#include <cstdio>
#include <string>

#include "net/proxy/route_plan.h"

namespace {

std::string Host(std::size_t size) {
  std::string host;
  while (host.size() < size) host += host.size() % 60 == 59 ? '.' : 'a';
  return host;
}

void Measure(int stars, std::size_t host_size) {
  std::string pattern;
  for (int i = 1; i < stars; ++i) pattern += "*a";
  pattern += "*b";
  const std::string url = "https://" + Host(host_size) + "/";
  constexpr int kRounds = 2000;
  bool matched = false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) matched = net::BypassListMatches(pattern, url) || matched;
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  std::printf("wildcard: %d stars, %zu-byte host: %.2f us per match (%s)\n", stars, host_size,
              took.count() / kRounds, matched ? "match" : "no match");
}

}  // namespace

int main() {
  for (int stars : {7, 9, 11, 21, 60}) {
    for (std::size_t host_size : {40, 253}) Measure(stars, host_size);
  }
  return 0;
}
