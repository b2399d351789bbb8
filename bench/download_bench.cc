// Downloads one URL with the updater's own download (HTTPS client, SHA-512
// during the copy, size and digest checks) into the cache folder and prints
// how long it took and the process's peak resident memory, for
// download_bench.sh to compare against other tools. When the cache folder
// already holds the package with that size and digest, the run measures its
// reuse instead (read and hash, no request); "source" tells which.
//
//   download_bench URL EXPECTED_SIZE EXPECTED_DIGEST
//
// The cache folder comes from the environment as at start-up
// (XDG_CACHE_HOME on POSIX, the Local AppData folder on Windows). The same
// program is built for both platforms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "bench/peak_memory.h"
#include "checklist/run_step.h"
#include "installer_utils/installer_utils.h"

namespace {

// Keeps the last percentage only: the benchmark measures the download, not
// a display.
class QuietStep final : public checklist::RunStep {
 public:
  void SetLocalizedMessage(const std::string&, const checklist::OptionalParams&) override {}
  void SetProgressPercentage(std::int8_t percent) override { last_percent = percent; }
  void SetState(const checklist::StepState& state) override { last_state = state; }
  int last_percent = -1;
  std::string last_state;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL EXPECTED_SIZE EXPECTED_DIGEST\n", argv[0]);
    return 2;
  }
  installer_utils::Init();
  QuietStep step;
  auto started = std::chrono::steady_clock::now();
  installer_utils::DownloadResult result = installer_utils::DownloadFileToLocaldataCacheFolder(
      base::Context::Background(), argv[1], "", std::strtoll(argv[2], nullptr, 10), argv[3], step);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (result.err) {
    std::fprintf(stderr, "download failed: %s\n", base::ErrorText(result.err).c_str());
    return 1;
  }
  std::printf("path=%s\nbytes=%lld\nseconds=%.3f\npeak_rss_kib=%ld\nstate=%s\nsource=%s\n",
              result.saved_path.c_str(), static_cast<long long>(result.bytes_written), seconds,
              bench::PeakResidentKib(), step.last_state.c_str(), result.source.c_str());
  return 0;
}
