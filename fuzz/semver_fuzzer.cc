// Semantic-version validity and precedence on arbitrary texts: the input is
// up to three versions, one per line. Invariants: the comparison is a total
// order (reflexive, antisymmetric, transitive) with answers -1, 0 or +1;
// invalid versions rank below valid ones; build metadata plays no part.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "updater/semver.h"

namespace {

using updater::CompareSemver;

void CheckPair(std::string_view a, std::string_view b, std::string_view input) {
  int ab = CompareSemver(a, b);
  fuzz::Check(ab == -1 || ab == 0 || ab == 1, "the answer is -1, 0 or +1", input);
  fuzz::Check(ab == -CompareSemver(b, a), "CompareSemver(a, b) == -CompareSemver(b, a)", input);
  bool va = updater::IsValidSemver(a), vb = updater::IsValidSemver(b);
  if (va != vb) fuzz::Check(ab == (va ? 1 : -1), "an invalid version ranks below a valid one", input);
  if (!va && !vb) fuzz::Check(ab == 0, "invalid versions are equal", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::AsText(data, size);
  std::vector<std::string> v = fuzz::Split(input, '\n', 3);
  const std::string &a = v[0], &b = v[1], &c = v[2];

  fuzz::Check(CompareSemver(a, a) == 0, "a version equals itself", input);
  CheckPair(a, b, input);
  CheckPair(b, c, input);
  CheckPair(a, c, input);
  int ab = CompareSemver(a, b), bc = CompareSemver(b, c), ac = CompareSemver(a, c);
  if (ab <= 0 && bc <= 0) fuzz::Check(ac <= 0, "a <= b <= c gives a <= c", input);
  if (ab == 0 && bc == 0) fuzz::Check(ac == 0, "a == b == c gives a == c", input);
  if (ab < 0 && bc <= 0) fuzz::Check(ac < 0, "a < b <= c gives a < c", input);

  // Build metadata after a full version changes neither validity nor rank.
  if (updater::IsValidSemver(a) && a.find('+') == std::string::npos &&
      std::count(a.begin(), a.end(), '.') >= 2) {
    std::string built = a + "+build.007";
    fuzz::Check(updater::IsValidSemver(built), "build metadata keeps a version valid", input);
    fuzz::Check(CompareSemver(built, a) == 0, "build metadata plays no part", input);
    fuzz::Check(CompareSemver(built, b) == CompareSemver(a, b), "build metadata plays no part against others",
                input);
  }
  return 0;
}
