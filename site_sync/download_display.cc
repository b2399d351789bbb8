/*
 * Turns progress reports into terminal or log output. Reports store the percentage and the MiB
 * counts under mu_, and Draw builds the bar from both. On a terminal, lines printed by other code
 * pass through the interceptor to LineAboveBar, which takes the same lock, so they cannot land in
 * the middle of a bar.
 */
#include "site_sync/download_display.h"

#include <algorithm>

#include "installer_utils/download_once.h"

namespace site_sync {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

DownloadDisplay::DownloadDisplay(std::string file, bool terminal) : file_(std::move(file)), terminal_(terminal) {
  if (terminal_) {
    interceptor_.emplace([this](base::StdStream stream, std::string_view line) { LineAboveBar(stream, line); });
  }
}

DownloadDisplay::~DownloadDisplay() {
  // Interception ends before mu_ is taken, since its callback locks mu_ too.
  interceptor_.reset();
  std::lock_guard lock(mu_);
  if (drawn_) base::WriteRaw(base::StdStream::kOut, "\n");
}

void DownloadDisplay::SetLocalizedMessage(const std::string& key, const checklist::OptionalParams& params) {
  if (key != installer_utils::kMsgDownloadProgress || !params) return;
  std::lock_guard lock(mu_);
  if (auto it = params->find("downloaded"); it != params->end()) {
    if (auto* mib = std::get_if<std::int64_t>(&it->second)) done_mib_ = *mib;
  }
  if (auto it = params->find("total"); it != params->end()) {
    if (auto* mib = std::get_if<std::int64_t>(&it->second)) total_mib_ = *mib;
  }
  if (terminal_ && drawn_) Draw();
}

void DownloadDisplay::SetProgressPercentage(std::int8_t percent) {
  // Past 100 (or the busy display): nothing to draw.
  if (percent < 0 || percent > 100) return;
  std::lock_guard lock(mu_);
  // It is -1 before the first report, and -1 / 25 truncates to 0, the quarter of 0%; the test for
  // a negative value below lets that first line out.
  const int previous = percent_;
  percent_ = percent;
  if (terminal_) {
    Draw();
  } else if (percent / 25 != previous / 25 || previous < 0) {
    base::WriteRaw(base::StdStream::kOut, file_ + ": " + std::to_string(percent / 25 * 25) + "%\n");
  }
}

std::string DownloadDisplay::Bar() const {
  // Rounds down: 50 gives 15 marks, 99 gives 29, and only 100 fills all 30.
  const int filled = percent_ < 0 ? 0 : percent_ * kBarWidth / 100;
  return file_ + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] " +
         std::to_string(percent_ < 0 ? 0 : percent_) + "% " + std::to_string(done_mib_) + "/" +
         std::to_string(total_mib_) + " MiB";
}

// Plain carriage returns and blanks, which every terminal and console
// understands, rather than escape sequences.
void DownloadDisplay::Draw() {
  std::string bar = Bar();
  const std::size_t width = bar.size();
  // Blanks cover the tail of a longer earlier bar.
  if (bar.size() < drawn_width_) bar.append(drawn_width_ - bar.size(), ' ');
  base::WriteRaw(base::StdStream::kOut, "\r" + bar);
  drawn_width_ = std::max(drawn_width_, width);
  drawn_ = true;
}

void DownloadDisplay::LineAboveBar(base::StdStream stream, std::string_view line) {
  std::lock_guard lock(mu_);
  if (drawn_) base::WriteRaw(base::StdStream::kOut, "\r" + std::string(drawn_width_, ' ') + "\r");
  base::WriteRaw(stream, std::string(line) + "\n");
  if (drawn_) Draw();
}

}  // namespace site_sync
