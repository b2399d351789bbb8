// The progress window in plain Win32: a window class of its own, a STATIC
// status line and a common-controls progress bar.
//
// Threads: the thread that calls ShowMainWindow creates the window and pumps
// its messages; the task calls the setters from its own thread. Every setter
// goes through SetWindowTextW, SendMessageW or Get/SetWindowLongPtrW, which
// Windows hands to the window's thread and waits for, so calls take effect in
// the order made. The loop thread never waits for the task.
#include "progressloadingwindow/progress_window.h"

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <functional>
#include <utility>

#include "base/std_stream.h"
#include "base/utf.h"
#include "base/visible_text.h"
#include "progressloadingwindow/task_thread.h"

namespace progressloadingwindow {

namespace {

constexpr wchar_t kClassName[] = L"QuarixProgressLoadingWindow";
constexpr wchar_t kInitialTitle[] = L"Quarix";
constexpr DWORD kWindowStyle = WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;
constexpr WORD kIconResourceId = 1;
// RLE and PDF: the text between them is laid out right to left.
constexpr wchar_t kRightToLeftEmbedding[] = L"\u202B";
constexpr wchar_t kPopDirectionalFormatting[] = L"\u202C";

// Sizes and positions in design units of 1/96 inch.
struct UnitRect {
  int x, y, width, height;
};
constexpr UnitRect kClientUnits{0, 0, 340, 80};
constexpr UnitRect kMessageUnits{10, 10, 320, 30};
constexpr UnitRect kProgressBarUnits{10, 40, 320, 30};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Dpi {
  int x, y;
};

// Read once per process. The process must be DPI aware before the first
// read, or the system reports a virtualised 96.
Dpi ScreenDpi() {
  static const Dpi dpi = [] {
    SetProcessDPIAware();
    InitCommonControls();
    HDC screen = GetDC(nullptr);
    Dpi read{GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
    ReleaseDC(nullptr, screen);
    return read;
  }();
  return dpi;
}

// units × DPI / 96, truncated: at 120 DPI 10 units are 12 pixels, not 13.
PixelRect ToPixels(const UnitRect& units, Dpi dpi) {
  return PixelRect{units.x * dpi.x / 96, units.y * dpi.y / 96, units.width * dpi.x / 96,
                   units.height * dpi.y / 96};
}

HINSTANCE ThisModule() { return GetModuleHandleW(nullptr); }

// Set before any window exists; only read by windows' threads afterwards.
std::function<void()>& SessionEndHandler() {
  static std::function<void()> handler;
  return handler;
}

}  // namespace

class ProgressLoadingWindow::TopLevel {
 public:
  explicit TopLevel(PixelRect client) : client(client) {}
  PixelRect client;
  // Written by the window's thread at creation and destruction, read by the
  // task's thread in every setter.
  std::atomic<HWND> handle{nullptr};
};

class ProgressLoadingWindow::StatusText {
 public:
  explicit StatusText(PixelRect rect) : rect(rect) {}
  ~StatusText() {
    if (font != nullptr) DeleteObject(font);
  }
  StatusText(const StatusText&) = delete;
  StatusText& operator=(const StatusText&) = delete;

  PixelRect rect;
  HWND handle = nullptr;
  // The menu font the control draws with; it must outlive the control.
  HFONT font = nullptr;
};

class ProgressLoadingWindow::ProgressBar {
 public:
  explicit ProgressBar(PixelRect rect) : rect(rect) {}
  PixelRect rect;
  HWND handle = nullptr;
  // Whether marquee mode was last switched on; touched only by the setters.
  bool marquee = false;
};

ProgressLoadingWindow::ProgressLoadingWindow(std::unique_ptr<TopLevel> wnd, std::unique_ptr<StatusText> message,
                                             std::unique_ptr<ProgressBar> progressBar, base::ContextPtr context)
    : wnd_(std::move(wnd)),
      message_(std::move(message)),
      progressBar_(std::move(progressBar)),
      context_(std::move(context)) {}

ProgressLoadingWindow::~ProgressLoadingWindow() = default;

WindowHandle ProgressLoadingWindow::Hwnd() const { return wnd_->handle.load(); }
WindowHandle ProgressLoadingWindow::MessageHwnd() const { return message_->handle; }
WindowHandle ProgressLoadingWindow::ProgressBarHwnd() const { return progressBar_->handle; }

// Win32 results are ignored throughout: a call on a window that was destroyed
// in the meantime simply fails and changes nothing.
void ProgressLoadingWindow::SetTitle(const std::string& text) {
  HWND wnd = wnd_->handle.load();
  if (wnd == nullptr) return;
  SetWindowTextW(wnd, base::Widen(base::EscapeControls(text)).c_str());
}

// The task's own texts are plain English.
void ProgressLoadingWindow::SetMessage(const std::string& text) { ShowText(text, TextDirection::kLeftToRight); }

// A mixed line such as "<Hebrew> 12/30 MB" or "<Arabic>: <English error>"
// reads right only when it is laid out right to left: the reading order
// decides on which side the numbers, the colon and the Latin run fall, and
// right alignment starts the line where its reader starts. The control gets
// both as extended styles, so it keeps its class, style, place and size.
// Some static controls (Wine's) align by WS_EX_RIGHT but ignore
// WS_EX_RTLREADING, so the text is also put in a right-to-left embedding,
// which every Unicode text layout honours; inside a right-to-left paragraph
// it changes nothing.
void ProgressLoadingWindow::ShowText(const std::string& text, TextDirection direction) {
  if (wnd_->handle.load() == nullptr) return;
  HWND control = message_->handle;
  constexpr LONG_PTR kRightToLeftStyle = WS_EX_RTLREADING | WS_EX_RIGHT;
  const bool right_to_left = direction == TextDirection::kRightToLeft;
  const LONG_PTR ex_style = GetWindowLongPtrW(control, GWL_EXSTYLE);
  const LONG_PTR wanted = right_to_left ? ex_style | kRightToLeftStyle : ex_style & ~kRightToLeftStyle;
  if (wanted != ex_style) SetWindowLongPtrW(control, GWL_EXSTYLE, wanted);
  // The text may carry a server's words: controls are shown, never obeyed.
  std::wstring shown = base::Widen(base::EscapeControls(text));
  if (right_to_left) shown = kRightToLeftEmbedding + shown + kPopDirectionalFormatting;
  // Setting the text repaints the control, in its new direction too.
  SetWindowTextW(control, shown.c_str());
}

// A GUI-subsystem process often has no usable standard output; the line is
// a diagnostic, so a failed write is ignored.
void ProgressLoadingWindow::PrintMessageLine(const std::string& text) {
  base::WriteLine(base::StdStream::kOut, "M " + text);
}

void ProgressLoadingWindow::MarqueeOn() {
  if (wnd_->handle.load() == nullptr) return;
  HWND bar = progressBar_->handle;
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
  // lParam 0: the control's default animation interval.
  SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
  progressBar_->marquee = true;
}

void ProgressLoadingWindow::MarqueeOff() {
  if (wnd_->handle.load() == nullptr) return;
  HWND bar = progressBar_->handle;
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
  SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  progressBar_->marquee = false;
}

void ProgressLoadingWindow::SetPosition(unsigned position) {
  if (wnd_->handle.load() == nullptr) return;
  // A bar in marquee mode ignores its position until marquee is off.
  if (progressBar_->marquee) MarqueeOff();
  SendMessageW(progressBar_->handle, PBM_SETPOS, position, 0);
}

void ProgressLoadingWindow::SetBarState(BarState state) {
  if (wnd_->handle.load() == nullptr) return;
  SendMessageW(progressBar_->handle, PBM_SETSTATE, static_cast<WPARAM>(state), 0);
}

// The window procedure and the steps of ShowMainWindow that need the
// window's private parts.
struct WindowSystem {
  static LRESULT CALLBACK Handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* window = static_cast<ProgressLoadingWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
      window->wnd_->handle.store(hwnd);
    }
    auto* window = reinterpret_cast<ProgressLoadingWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
    switch (msg) {
      case WM_CREATE:
        CreateControls(hwnd, *window);
        return 0;
      case WM_QUERYENDSESSION:
        // The session may end: the run ends with it, as after a close.
        return TRUE;
      case WM_ENDSESSION:
        if (wparam) EndWithTheSession(hwnd, *window);
        return 0;
      case WM_NCDESTROY:
        // The handle goes first so that setters racing with destruction
        // stop touching the window; then the loop is told to end.
        window->wnd_->handle.store(nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        break;
      default:
        break;
    }
    // WM_CLOSE and WM_DESTROY are left to the default procedure: closing the
    // window destroys it.
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  // The system may end the process as soon as WM_ENDSESSION has been
  // handled: the task learns of the end, the run's own ending runs, and the
  // window goes, all before this returns.
  static void EndWithTheSession(HWND hwnd, ProgressLoadingWindow& window) {
    window.context_->Cancel();
    if (SessionEndHandler()) SessionEndHandler()();
    DestroyWindow(hwnd);
  }

  static void CreateControls(HWND parent, ProgressLoadingWindow& window) {
    ProgressLoadingWindow::StatusText& text = *window.message_;
    text.handle = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, text.rect.x,
                                  text.rect.y, text.rect.width, text.rect.height, parent, nullptr, ThisModule(),
                                  nullptr);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      text.font = CreateFontIndirectW(&metrics.lfMenuFont);
      SendMessageW(text.handle, WM_SETFONT, reinterpret_cast<WPARAM>(text.font), TRUE);
    }

    ProgressLoadingWindow::ProgressBar& bar = *window.progressBar_;
    // Range 0..100 and position 0 are the control's defaults.
    bar.handle = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, bar.rect.x,
                                 bar.rect.y, bar.rect.width, bar.rect.height, parent, nullptr, ThisModule(),
                                 nullptr);
    SendMessageW(bar.handle, PBM_SETSTATE, PBST_NORMAL, 0);
  }

  static bool RegisterWindowClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &Handle;
    wc.hInstance = ThisModule();
    wc.hIcon = LoadIconW(ThisModule(), MAKEINTRESOURCEW(kIconResourceId));
    wc.hIconSm = LoadIconW(ThisModule(), MAKEINTRESOURCEW(kIconResourceId));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    // A second window in the same process finds the class already there.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  // Centres the client area on the primary screen and grows it to the outer
  // rectangle. No DWM frame extension is applied: the system frame is drawn
  // as it is.
  static HWND Create(ProgressLoadingWindow& window) {
    const PixelRect& client = window.wnd_->client;
    const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - client.width / 2;
    const int top = GetSystemMetrics(SM_CYSCREEN) / 2 - client.height / 2;
    RECT outer{left, top, left + client.width, top + client.height};
    AdjustWindowRectEx(&outer, kWindowStyle, FALSE, kWindowExStyle);
    return CreateWindowExW(kWindowExStyle, kClassName, kInitialTitle, kWindowStyle, outer.left, outer.top,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, ThisModule(),
                           &window);
  }

  // Returns the exit code of the quit message, or -1 when GetMessageW fails.
  static int RunLoop() {
    MSG msg{};
    for (;;) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) return static_cast<int>(msg.wParam);
      if (got == -1) return -1;
      HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
      if (root == nullptr) root = msg.hwnd;
      if (IsDialogMessageW(root, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // The loop can also end while the window exists (a quit posted by someone
  // else, a failing GetMessageW). The window must not outlive this function:
  // destroy it and drop the quit message that its destruction posts, so a
  // later loop on this thread is not ended by it.
  static void DestroyIfStillOpen(ProgressLoadingWindow& window) {
    HWND wnd = window.wnd_->handle.load();
    if (wnd == nullptr) return;
    DestroyWindow(wnd);
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
};

void SetSessionEndHandler(std::function<void()> handler) { SessionEndHandler() = std::move(handler); }

int ShowMainWindow(Task task, const WindowOptions& options) {
  // A std::thread is an OS thread for its whole life, so the window and its
  // loop stay on the calling thread without further binding.
  base::ContextPtr context = base::Context::WithCancel();
  base::ScopedCancel cancel_on_exit(context);  // also on an unwind

  const Dpi dpi = ScreenDpi();
  auto window = std::make_shared<ProgressLoadingWindow>(
      std::make_unique<ProgressLoadingWindow::TopLevel>(ToPixels(kClientUnits, dpi)),
      std::make_unique<ProgressLoadingWindow::StatusText>(ToPixels(kMessageUnits, dpi)),
      std::make_unique<ProgressLoadingWindow::ProgressBar>(ToPixels(kProgressBarUnits, dpi)), context);

  HWND wnd = WindowSystem::RegisterWindowClass() ? WindowSystem::Create(*window) : nullptr;
  if (wnd == nullptr) {
    // No window to show, but the update must still happen: run the task with
    // a window whose setters do nothing, and return once it is done, since
    // there is no loop that a user could end.
    StartTask(std::move(task), window, options, TaskThread::kJoined);
    MSG quit;  // posted if creation failed after WM_NCCREATE
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return -1;
  }
  ShowWindow(wnd, SW_SHOW);
  UpdateWindow(wnd);

  // The task may outlive this function; it keeps the window object alive.
  StartTask(std::move(task), window, options, TaskThread::kDetached);

  const int exit_code = WindowSystem::RunLoop();
  WindowSystem::DestroyIfStillOpen(*window);
  return exit_code;
}

}  // namespace progressloadingwindow
