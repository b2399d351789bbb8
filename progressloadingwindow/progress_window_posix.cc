// The progress window drawn in a terminal: when standard error is a terminal,
// one status line with a text bar, redrawn in place; otherwise only the "M"
// lines on standard output. The requests to end the process (SIGINT,
// SIGTERM, SIGHUP; see end_requests_posix.h) play the part of the close
// button.
//
// Threads: the thread that calls ShowMainWindow runs the "message loop"
// (waiting for a close request and animating the marquee); the task calls the
// setters from its own thread. Everything drawable is guarded by one mutex,
// which the loop thread only ever tries, so it never waits for the task.
#include "progressloadingwindow/progress_window.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/std_stream.h"
#include "base/utf.h"
#include "base/visible_text.h"
#include "progressloadingwindow/end_requests_posix.h"
#include "progressloadingwindow/task_thread.h"

namespace progressloadingwindow {

namespace {

constexpr char kInitialTitle[] = "Quarix";
constexpr int kBarCells = 24;
constexpr int kMarqueeBlock = 6;
constexpr int kMarqueeTickMs = 120;
// A close request ends the loop's wait at once; with nothing to draw the
// loop only wakes now and then.
constexpr int kIdleWaitMs = 60 * 1000;
constexpr int kDefaultColumns = 80;

// The bar shrinks to this on a narrow terminal before it goes altogether.
constexpr int kMinBarCells = 10;

// The columns a terminal gives a printable code point: two for wide East
// Asian characters, none for combining marks, by the C library's tables.
int Columns(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // Without the tables, rather too wide than past the row's end.
  if (utf8 == locale_t{}) return c < 0x1100 ? 1 : 2;
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return width < 0 ? 1 : width;
}

// C0 controls, DEL and the C1 controls: a terminal acts on them (moves the
// cursor, sets its title, ends the row) instead of showing them.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Text ready to draw, and the columns it takes.
struct Drawable {
  std::string text;
  int width = 0;
};

// `text` as it may reach the terminal, cut to at most `max_width` columns:
// a control character is shown escaped ("\x1b", "\u009b"), so text from a
// server cannot drive the terminal; malformed UTF-8 shows as U+FFFD.
Drawable Fit(std::string_view text, int max_width) {
  Drawable fitted;
  while (!text.empty()) {
    const base::Utf8Character c = base::FirstUtf8Character(text);
    std::string piece;
    int width = 0;
    if (IsControl(c.code_point)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, c.code_point < 0x80 ? "\\x%02x" : "\\u%04x",
                    static_cast<unsigned>(c.code_point));
      piece = escaped;
      width = static_cast<int>(piece.size());
    } else {
      piece = c.valid ? std::string(text.substr(0, c.length)) : "\xEF\xBF\xBD";
      width = Columns(c.code_point);
    }
    if (fitted.width + width > max_width) break;
    fitted.text += piece;
    fitted.width += width;
    text.remove_prefix(c.length);
  }
  return fitted;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

void WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to draw; nothing to do about it
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

class ProgressLoadingWindow::TopLevel {
 public:
  explicit TopLevel(bool draws) : draws(draws) {}
  // Guards every field of the window's three parts but `open`. The loop
  // thread only ever tries it: the task may hold it across a write that
  // blocks (standard output a full pipe).
  mutable std::mutex mu;
  // Written by the loop thread without the mutex when the window closes.
  std::atomic<bool> open{true};
  // Whether standard error is a terminal to draw the status line on.
  const bool draws;
  // Whether standard output reaches a terminal too (then the one drawn on).
  const bool stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
  std::string title = kInitialTitle;
  int marquee_tick = 0;
};

class ProgressLoadingWindow::StatusText {
 public:
  std::string text;
};

class ProgressLoadingWindow::ProgressBar {
 public:
  unsigned position = 0;
  BarState state = BarState::kNormal;
  // Whether marquee mode was last switched on.
  bool marquee = false;
};

// The terminal glue: drawing the status line and running the loop.
struct WindowSystem {
  static std::string Bar(const ProgressLoadingWindow::ProgressBar& bar, int tick, int count) {
    std::string cells(count, '-');
    if (bar.marquee) {
      // A block that slides in from the left and out at the right.
      const int start = tick % (count + kMarqueeBlock) - kMarqueeBlock;
      for (int i = std::max(start, 0); i < std::min(start + kMarqueeBlock, count); ++i) cells[i] = '#';
    } else {
      const int filled = static_cast<int>(std::min(bar.position, 100u)) * count / 100;
      for (int i = 0; i < filled; ++i) cells[i] = '#';
    }
    return "[" + cells + "]";
  }

  // "<title> [#####-----]  40% <text> [paused]" in at most `columns` - 1
  // columns (a row filled to its last column makes some terminals wrap).
  // The text gets the room first; on a narrow terminal the bar shrinks and
  // the title is cut, then each goes. The bar and the state tag are
  // coloured for error and paused states.
  static std::string StatusLine(const ProgressLoadingWindow& window, int columns) {
    const auto& bar = *window.progressBar_;
    std::string percent = "     ";
    if (!bar.marquee) {
      percent = std::to_string(bar.position) + "%";
      percent.insert(0, 5 - std::min<std::size_t>(percent.size(), 5), ' ');
    }
    std::string tag;
    const char* colour = "";
    if (bar.state == ProgressLoadingWindow::BarState::kError) {
      tag = " [error]";
      colour = "\x1b[31m";
    } else if (bar.state == ProgressLoadingWindow::BarState::kPaused) {
      tag = " [paused]";
      colour = "\x1b[33m";
    }
    int room = columns - 1;
    percent += " ";
    const int percent_width = static_cast<int>(percent.size());
    if (room < percent_width + static_cast<int>(tag.size())) tag.clear();
    if (room < percent_width) percent.clear();
    room -= static_cast<int>(percent.size() + tag.size());

    const Drawable text = Fit(window.message_->text, room);
    room -= text.width;
    int bar_cells = 0;
    if (room >= kMinBarCells + 2) {
      bar_cells = kMinBarCells;
      room -= kMinBarCells + 2;
    }
    const Drawable title = Fit(window.wnd_->title, room - 1);
    if (title.width > 0) room -= title.width + 1;
    if (bar_cells > 0) bar_cells += std::min(kBarCells - kMinBarCells, room);

    const std::string head = title.width > 0 ? title.text + " " : "";
    const std::string bar_text = (bar_cells > 0 ? Bar(bar, window.wnd_->marquee_tick, bar_cells) : "") + percent;
    const bool coloured = *colour != '\0' && !bar_text.empty();
    return head + (coloured ? colour : "") + bar_text + (coloured ? "\x1b[0m" : "") + text.text +
           (coloured && !tag.empty() ? colour + tag + "\x1b[0m" : tag);
  }

  // Callers hold the window's mutex.
  static void Redraw(const ProgressLoadingWindow& window) {
    if (!window.wnd_->draws || !window.wnd_->open) return;
    WriteAll(STDERR_FILENO, "\r\x1b[2K" + StatusLine(window, TerminalColumns()));
  }

  static void Open(ProgressLoadingWindow& window) {
    std::lock_guard lock(window.wnd_->mu);
    Redraw(window);
  }

  // Every line written while the window is open, the window's own "M" lines
  // and the download's retry line alike: one that goes to the terminal
  // must not start inside the status row, so the row is cleared first and
  // drawn again below the line.
  static void WriteLine(const ProgressLoadingWindow& window, base::StdStream stream, std::string_view line) {
    std::lock_guard lock(window.wnd_->mu);
    const bool to_terminal = stream == base::StdStream::kErr || window.wnd_->stdout_is_terminal;
    const bool clear = window.wnd_->draws && window.wnd_->open && to_terminal;
    if (clear) WriteAll(STDERR_FILENO, "\r\x1b[2K");
    base::WriteRaw(stream, std::string(line) + "\n");
    if (clear) Redraw(window);
  }

  // Waits for a close request, moving the marquee block while it waits.
  static void RunLoop(ProgressLoadingWindow& window, internal::CloseRequest& close_request) {
    const std::chrono::milliseconds timeout(window.wnd_->draws ? kMarqueeTickMs : kIdleWaitMs);
    for (;;) {
      if (close_request.WaitFor(timeout)) return;
      // Skip this tick rather than wait while the task is drawing.
      std::unique_lock lock(window.wnd_->mu, std::try_to_lock);
      if (!lock.owns_lock()) continue;
      if (window.progressBar_->marquee) {
        ++window.wnd_->marquee_tick;
        Redraw(window);
      }
    }
  }

  static void Close(ProgressLoadingWindow& window) {
    // Leave the last state on screen and move below it, unless the task is
    // drawing right now: the loop never waits for it.
    std::unique_lock lock(window.wnd_->mu, std::try_to_lock);
    if (lock.owns_lock() && window.wnd_->draws) WriteAll(STDERR_FILENO, "\n");
    window.wnd_->open = false;
  }
};

ProgressLoadingWindow::ProgressLoadingWindow(std::unique_ptr<TopLevel> wnd, std::unique_ptr<StatusText> message,
                                             std::unique_ptr<ProgressBar> progressBar, base::ContextPtr context)
    : wnd_(std::move(wnd)),
      message_(std::move(message)),
      progressBar_(std::move(progressBar)),
      context_(std::move(context)) {}

ProgressLoadingWindow::~ProgressLoadingWindow() = default;

WindowHandle ProgressLoadingWindow::Hwnd() const {
  std::lock_guard lock(wnd_->mu);
  return wnd_->open ? wnd_.get() : nullptr;
}

void ProgressLoadingWindow::SetTitle(const std::string& text) {
  std::lock_guard lock(wnd_->mu);
  if (!wnd_->open) return;
  wnd_->title = text;
  WindowSystem::Redraw(*this);
}

void ProgressLoadingWindow::SetMessage(const std::string& text) {
  std::lock_guard lock(wnd_->mu);
  if (!wnd_->open) return;
  // Drawn on the terminal: outside text must not drive it.
  message_->text = base::EscapeControls(text);
  WindowSystem::Redraw(*this);
}

// Terminals lay text out themselves, most of them in logical order and some
// by their own bidirectional rules; nothing here can set a line's direction.
void ProgressLoadingWindow::ShowText(const std::string& text, TextDirection) { SetMessage(text); }

// While the window is open, the line goes through WindowSystem::WriteLine.
void ProgressLoadingWindow::PrintMessageLine(const std::string& text) {
  base::WriteLine(base::StdStream::kOut, "M " + text);
}

void ProgressLoadingWindow::MarqueeOn() {
  std::lock_guard lock(wnd_->mu);
  if (!wnd_->open) return;
  progressBar_->marquee = true;
  WindowSystem::Redraw(*this);
}

void ProgressLoadingWindow::MarqueeOff() {
  std::lock_guard lock(wnd_->mu);
  if (!wnd_->open) return;
  progressBar_->marquee = false;
  WindowSystem::Redraw(*this);
}

void ProgressLoadingWindow::SetPosition(unsigned position) {
  std::lock_guard lock(wnd_->mu);
  if (!wnd_->open) return;
  progressBar_->marquee = false;
  progressBar_->position = position;
  WindowSystem::Redraw(*this);
}

void ProgressLoadingWindow::SetBarState(BarState state) {
  std::lock_guard lock(wnd_->mu);
  if (!wnd_->open) return;
  progressBar_->state = state;
  WindowSystem::Redraw(*this);
}

int ShowMainWindow(Task task, const WindowOptions& options) {
  base::ContextPtr context = base::Context::WithCancel();
  base::ScopedCancel cancel_on_exit(context);  // also on an unwind

  auto window = std::make_shared<ProgressLoadingWindow>(
      std::make_unique<ProgressLoadingWindow::TopLevel>(isatty(STDERR_FILENO) == 1),
      std::make_unique<ProgressLoadingWindow::StatusText>(), std::make_unique<ProgressLoadingWindow::ProgressBar>(),
      context);

  internal::CloseRequest close_request;
  internal::ScopedWindowTakesEndRequests end_requests(&close_request, options.process_ends_after_close);
  WindowSystem::Open(*window);
  base::ScopedLineInterceptor lines_around_the_status_row(
      [window](base::StdStream stream, std::string_view line) { WindowSystem::WriteLine(*window, stream, line); });

  // The task may outlive this function; it keeps the window object alive.
  StartTask(std::move(task), window, options, TaskThread::kDetached);

  WindowSystem::RunLoop(*window, close_request);
  WindowSystem::Close(*window);
  // The task learns of the close before the requests go elsewhere: a second
  // one from here on finds the window's loop ended or is ignored.
  context->Cancel();
  return 0;
}

}  // namespace progressloadingwindow
