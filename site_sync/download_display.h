// How the sync shows a package download: a bar redrawn in place when its
// standard output is a terminal, plain lines at each quarter otherwise (a
// scheduled job's log).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/std_stream.h"
#include "checklist/run_step.h"

namespace site_sync {

// Whether standard output is a terminal (isatty / a console).
bool StdoutIsTerminal();

class DownloadDisplay final : public checklist::RunStep {
 public:
  DownloadDisplay(std::string file, bool terminal);
  // Ends the bar's line.
  ~DownloadDisplay() override;
  DownloadDisplay(const DownloadDisplay&) = delete;
  DownloadDisplay& operator=(const DownloadDisplay&) = delete;

  void SetLocalizedMessage(const std::string& key, const checklist::OptionalParams& params) override;
  void SetProgressPercentage(std::int8_t percent) override;
  void SetState(const checklist::StepState&) override {}

 private:
  // The bar's text for the last percentage.
  std::string Bar() const;
  // Draws the bar over the line's earlier drawing. Holds mu_.
  void Draw();
  // Another line while the bar is drawn: it goes above the bar.
  void LineAboveBar(base::StdStream stream, std::string_view line);

  const std::string file_;
  const bool terminal_;
  std::mutex mu_;
  int percent_ = -1;
  std::int64_t done_mib_ = 0;
  std::int64_t total_mib_ = 0;
  bool drawn_ = false;
  std::size_t drawn_width_ = 0;
  std::optional<base::ScopedLineInterceptor> interceptor_;
};

}  // namespace site_sync
