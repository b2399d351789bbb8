// The real window under Wine (or Windows): geometry per DPI, the messages the
// bar receives for each setter sequence, closing, and the "M" line.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/utf.h"
#include "i18n/i18n.h"
#include "progressloadingwindow/progress_window.h"
#include "progressloadingwindow/test_bound_for_test.h"

namespace progressloadingwindow {
namespace {

using WindowPtr = std::shared_ptr<ProgressLoadingWindow>;

// The initializer runs during static initialisation, before main, so the call is made before a
// test starts. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool kBounded = BoundEveryTest(std::chrono::seconds(120));

// The locale is negotiated once per process; the test pins it before that.
void InitLocalisation() {
  // Several tests in one process call this, and the flag lets only the first call through.
  static std::once_flag once;
  std::call_once(once, [] {
    // SetEnvironmentVariableW does not reach the C runtime's own copy of the environment, which
    // getenv reads. Setting both makes the locale visible whichever way it is looked up, and both
    // must come before Init.
    _putenv_s("QUARIX_INSTALLER_LOCALE", "en-US");
    SetEnvironmentVariableW(L"QUARIX_INSTALLER_LOCALE", L"en-US");
    i18n::Init();
  });
}

// Runs `body` as the window's task; the task then closes the window, which
// ends ShowMainWindow. Returns ShowMainWindow's result.
int RunWithWindow(const std::function<void(const WindowPtr&)>& body) {
  // The close is posted only after `body` has returned, so ShowMainWindow cannot return early and
  // leave `body` with dangling references to the caller's locals. A failed ASSERT inside `body`
  // leaves only `body`, so the close is still posted and the loop still ends.
  return ShowMainWindow([body](WindowPtr window) {
    body(window);
    PostMessageW(window->Hwnd(), WM_CLOSE, 0, 0);
  });
}

std::wstring WindowText(HWND hwnd) {
  // The buffer starts zeroed, so a failed read yields an empty string. Texts beyond 511 characters
  // would be cut, as one place goes to the terminator.
  wchar_t buffer[512] = {};
  GetWindowTextW(hwnd, buffer, 512);
  return buffer;
}

RECT ClientRect(HWND hwnd) {
  RECT rect{};
  GetClientRect(hwnd, &rect);
  return rect;
}

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  // The RECT is passed as two POINTs, its top left and bottom right corners, and is converted from
  // screen coordinates. With a count of exactly two, Windows also keeps left and right in order if
  // the parent is mirrored.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

struct Box {
  int x, y, width, height;
  // RECT has no operator==, so rectangles are turned into this type before EXPECT_EQ compares
  // them.
  bool operator==(const Box&) const = default;
};

Box ToBox(const RECT& r) { return Box{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Box.
// Without it a failed comparison would print raw bytes instead of something like "(10,40) 320x30".
void PrintTo(const Box& b, std::ostream* os) { *os << "(" << b.x << "," << b.y << ") " << b.width << "x" << b.height; }

// ---------------------------------------------------------------------------
// Geometry. The logical DPI is fixed when a Wine process starts (from the
// prefix's HKCU\Control Panel\Desktop LogPixels), so the parent test sets it,
// starts this program again for the child test, and restores it.

constexpr char kExpectedDpiVariable[] = "QX_PLW_EXPECTED_DPI";

struct GeometryCase {
  int dpi;
  // A client rectangle starts at its own origin, so x and y are 0 here. The two child boxes below
  // are relative to that origin.
  Box client;
  Box message;
  Box bar;
};

// Each edge is scaled on its own, so dropped halves can open a gap. At 120 the message ends at 12
// + 37 = 49 while the bar starts at 40 × 1.25 = 50; at 144 the message ends at 15 + 45 = 60,
// exactly where the bar starts.
const GeometryCase kGeometryCases[] = {
    {96, {0, 0, 340, 80}, {10, 10, 320, 30}, {10, 40, 320, 30}},
    // 10 × 1.25 = 12.5 and 30 × 1.25 = 37.5: the halves are dropped.
    {120, {0, 0, 425, 100}, {12, 12, 400, 37}, {12, 50, 400, 37}},
    {144, {0, 0, 510, 120}, {15, 15, 480, 45}, {15, 60, 480, 45}},
};

// Changes the user's real registry setting for the lifetime of the object. Only processes started
// during that time are meant to see the new value; this one keeps the DPI it started with.
class LogPixelsOverride {
 public:
  explicit LogPixelsOverride(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                    &key_, nullptr);
    DWORD size = sizeof(old_);
    // The old value has to be read before the write below replaces it. Whether it existed is kept
    // apart from the number, because a missing value must be missing again afterwards.
    had_value_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) ==
                 ERROR_SUCCESS;
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
  }
  ~LogPixelsOverride() {
    // Writing old_ back without this check would leave a LogPixels value of 0 in a registry that
    // had none before.
    if (had_value_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof(old_));
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  // A copy would restore the value and close the key a second time.
  LogPixelsOverride(const LogPixelsOverride&) = delete;
  LogPixelsOverride& operator=(const LogPixelsOverride&) = delete;

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_value_ = false;
};

// Runs this test program with one test selected and `value` announced to it
// in the environment variable `variable`.
DWORD RunChild(const std::wstring& filter, const char* variable, const std::wstring& value) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The quotes keep a program path with spaces together as one argument.
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
  // The child gets a copy of this process's environment, since CreateProcessW is given no
  // environment block. The variable is therefore set just before the start and removed just after
  // it, and the removal does not affect the child's copy.
  SetEnvironmentVariableW(base::Widen(variable).c_str(), value.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(base::Widen(variable).c_str(), nullptr);
  // As a DWORD this is 4294967295, so a child that never started cannot be mistaken for one that
  // passed with 0.
  if (!started) return static_cast<DWORD>(-1);
  WaitForSingleObject(process.hProcess, INFINITE);
  // GoogleTest's exit code is 0 when no test failed, so the callers compare with 0. Details of a
  // failure appear in the child's own output.
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return exit_code;
}

TEST(ProgressWindowGeometry, ScalesDesignUnitsAtEachDpi) {
  for (const GeometryCase& c : kGeometryCases) {
    SCOPED_TRACE(c.dpi);
    // Lives for one round of the loop: set before the child starts, restored once the child has
    // exited, so each round saves the user's own value and not that of the round before.
    LogPixelsOverride dpi(c.dpi);
    EXPECT_EQ(RunChild(L"ProgressWindowGeometry.ChildAtAnnouncedDpi", kExpectedDpiVariable, std::to_wstring(c.dpi)),
              0u);
  }
}

TEST(ProgressWindowGeometry, ChildAtAnnouncedDpi) {
  const char* announced = std::getenv(kExpectedDpiVariable);
  // In an ordinary run of the whole program the variable is absent, and this test has nothing to
  // compare with.
  if (announced == nullptr) GTEST_SKIP() << "run by ScalesDesignUnitsAtEachDpi";
  const int dpi = std::atoi(announced);
  const GeometryCase* expected = nullptr;
  for (const GeometryCase& c : kGeometryCases) {
    if (c.dpi == dpi) expected = &c;
  }
  // The lambda below dereferences the pointer, so an announced DPI that is not in the table has to
  // end the test here.
  ASSERT_NE(expected, nullptr) << dpi;

  EXPECT_EQ(RunWithWindow([&](const WindowPtr& window) {
              HDC screen = GetDC(nullptr);
              // Checked first, so that a DPI setting without effect shows up as such and not only
              // as a series of wrong sizes.
              EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), dpi) << "LogPixels was not taken up";
              EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), dpi);
              ReleaseDC(nullptr, screen);

              HWND wnd = window->Hwnd();
              EXPECT_EQ(ToBox(ClientRect(wnd)), expected->client);
              EXPECT_EQ(ToBox(ChildRect(window->MessageHwnd())), expected->message);
              EXPECT_EQ(ToBox(ChildRect(window->ProgressBarHwnd())), expected->bar);

              // The client area, not the frame, is centred on the screen.
              POINT origin{0, 0};
              ClientToScreen(wnd, &origin);
              // The two halves are cut separately, and the order of rounding matters. For a client
              // width of 425 on a screen 1920 wide this gives 960 - 212 = 748, while (1920 - 425)
              // / 2 would give 747.
              EXPECT_EQ(origin.x, GetSystemMetrics(SM_CXSCREEN) / 2 - expected->client.width / 2);
              EXPECT_EQ(origin.y, GetSystemMetrics(SM_CYSCREEN) / 2 - expected->client.height / 2);
            }),
            0);
}

// ---------------------------------------------------------------------------
// The window as built: class, styles, controls and their initial state.

TEST(ProgressWindow, IsBuiltAsDescribed) {
  EXPECT_EQ(RunWithWindow([](const WindowPtr& window) {
              HWND wnd = window->Hwnd();
              ASSERT_NE(wnd, nullptr);
              EXPECT_TRUE(IsWindowVisible(wnd));
              EXPECT_EQ(WindowText(wnd), L"Quarix");
              const LONG_PTR style = GetWindowLongPtrW(wnd, GWL_STYLE);
              for (LONG_PTR bit : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_CLIPCHILDREN, WS_VISIBLE}) {
                // Compared with the whole mask rather than with nonzero, because WS_CAPTION
                // consists of two bits and both must be set.
                EXPECT_EQ(style & bit, bit) << std::hex << bit;
              }
              // The user can minimise the window but neither maximise nor resize it, so the fixed
              // layout of the controls holds.
              EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
              EXPECT_EQ(GetClassLongPtrW(wnd, GCL_STYLE) & CS_DBLCLKS, CS_DBLCLKS);

              HWND text = window->MessageHwnd();
              wchar_t class_name[64] = {};
              GetClassNameW(text, class_name, 64);
              EXPECT_STREQ(class_name, L"Static");
              EXPECT_EQ(WindowText(text), L"");
              // The low bits of a static control's style form one number, not separate flags, so
              // they are masked out and compared as a whole.
              EXPECT_EQ(GetWindowLongPtrW(text, GWL_STYLE) & SS_TYPEMASK, SS_LEFTNOWORDWRAP);
              // A result of 0 would mean that the control was never given a font and draws with
              // the system font.
              EXPECT_NE(SendMessageW(text, WM_GETFONT, 0, 0), 0);

              HWND bar = window->ProgressBarHwnd();
              GetClassNameW(bar, class_name, 64);
              EXPECT_STREQ(class_name, PROGRESS_CLASSW);
              const LONG_PTR bar_style = GetWindowLongPtrW(bar, GWL_STYLE);
              EXPECT_EQ(bar_style & PBS_SMOOTH, PBS_SMOOTH);
              EXPECT_EQ(bar_style & PBS_MARQUEE, 0);
              EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
              // TRUE asks for the low limit and FALSE for the high one. The range of 0 to 100 lets
              // a percentage serve directly as a position.
              EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
              EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);

              EXPECT_FALSE(window->Context()->Done());
            }),
            0);
}

// ---------------------------------------------------------------------------
// What the bar receives. The bar is subclassed on the window's thread's
// behalf and every progress message and marquee style flip is recorded.

class BarRecorder {
 public:
  // A window procedure is a plain function pointer and carries no object, so Proc reaches the
  // recorder through this single instance.
  static BarRecorder& Get() {
    static BarRecorder instance;
    return instance;
  }

  void Attach(HWND bar) {
    // The previous procedure is kept because Proc forwards to it. From here on the bar's messages
    // pass through Proc on the window's thread.
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarRecorder::Proc)));
  }

  std::vector<std::string> Take() {
    // Events are added on the window's thread and taken on the task's thread, hence the lock.
    // Taking also empties the list, so each call returns only what arrived since the last one.
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    BarRecorder& self = Get();
    // Recorded before forwarding, so the list shows the order of arrival even if handling one
    // message causes another. The message goes on unchanged, and the bar's real position and style
    // can still be checked.
    self.Record(msg, wparam, lparam);
    return CallWindowProcW(self.original_, hwnd, msg, wparam, lparam);
  }

  static std::string StateName(WPARAM state) {
    switch (state) {
      case PBST_NORMAL: return "normal";
      case PBST_ERROR: return "error";
      case PBST_PAUSED: return "paused";
      default: return std::to_string(state);
    }
  }

  void Record(UINT msg, WPARAM wparam, LPARAM lparam) {
    std::string event;
    switch (msg) {
      case PBM_SETPOS: event = "pos " + std::to_string(wparam); break;
      case PBM_SETMARQUEE: event = "marquee " + std::to_string(wparam) + "," + std::to_string(lparam); break;
      case PBM_SETSTATE: event = "state " + StateName(wparam); break;
      // Other ways to change the range or position. They are recorded under a name that no case
      // expects, so using one fails the comparison instead of going unnoticed.
      case PBM_SETRANGE:
      case PBM_SETRANGE32:
      case PBM_DELTAPOS:
      case PBM_STEPIT:
      case PBM_SETSTEP: event = "unexpected " + std::to_string(msg); break;
      case WM_STYLECHANGED: {
        // The same message announces changes of the extended style, which have no marquee bit.
        if (wparam != static_cast<WPARAM>(GWL_STYLE)) break;
        const auto* change = reinterpret_cast<const STYLESTRUCT*>(lparam);
        const bool was = change->styleOld & PBS_MARQUEE, is = change->styleNew & PBS_MARQUEE;
        // Only a real flip counts: setting the style again with the same marquee bit leaves no
        // event.
        if (was != is) event = is ? "style +marquee" : "style -marquee";
        break;
      }
      default: break;
    }
    // Painting, queries such as PBM_GETPOS and other messages leave the string empty and are not
    // recorded.
    if (event.empty()) return;
    std::lock_guard lock(mu_);
    events_.push_back(event);
  }

  std::mutex mu_;
  std::vector<std::string> events_;
  WNDPROC original_ = nullptr;
};

// One setter call as data: `kind` decides whether `percent` or `state` is used, and the other
// stays unused.
struct SetterCall {
  enum Kind { kPercent, kState } kind;
  int percent = 0;
  std::string state;
};
SetterCall Percent(int p) { return {SetterCall::kPercent, p, ""}; }
SetterCall State(std::string s) { return {SetterCall::kState, 0, std::move(s)}; }

void Apply(ProgressLoadingWindow& window, const std::vector<SetterCall>& calls) {
  for (const SetterCall& call : calls) {
    if (call.kind == SetterCall::kPercent) {
      // The setter takes a signed byte, so 255 arrives as 255 - 256 = -1 and means the same as
      // Percent(-1). 101, 127 and -128 fit and arrive unchanged.
      window.SetProgressPercentage(static_cast<std::int8_t>(call.percent));
    } else {
      window.SetState(call.state);
    }
  }
}

struct BarCase {
  const char* name;
  std::vector<SetterCall> setup;  // brings the bar into the starting state, not recorded
  std::vector<SetterCall> calls;
  std::vector<std::string> expected_events;
  int expected_position;
  bool expected_marquee;
};

const std::vector<BarCase>& BarCases() {
  // A percentage from 0 to 100 sends "marquee 0,0" even when marquee is already off, but the style
  // event appears only if the bit flips: 100 after 30 gives "marquee 0,0", "pos 100". Success from
  // the same start sends no marquee message at all.
  static const std::vector<BarCase> cases = {
      {"255 turns marquee on and keeps the position", {Percent(30)}, {Percent(255)},
       {"style +marquee", "marquee 1,0"}, 30, true},
      {"40 after marquee turns it off, then sets the position", {Percent(30), Percent(-1)}, {Percent(40)},
       {"marquee 0,0", "style -marquee", "pos 40"}, 40, false},
      {"101 behaves like 255", {Percent(30)}, {Percent(101)}, {"style +marquee", "marquee 1,0"}, 30, true},
      {"127 asks for marquee", {Percent(30)}, {Percent(127)}, {"style +marquee", "marquee 1,0"}, 30, true},
      {"-128 asks for marquee", {Percent(30)}, {Percent(-128)}, {"style +marquee", "marquee 1,0"}, 30, true},
      {"100 fills the bar without marquee", {Percent(30)}, {Percent(100)}, {"marquee 0,0", "pos 100"}, 100, false},
      {"0 empties the bar", {Percent(30)}, {Percent(0)}, {"marquee 0,0", "pos 0"}, 0, false},
      {"Error during marquee stops it, fills the bar, then turns it red", {Percent(30), Percent(-1)},
       {State("Error")}, {"marquee 0,0", "style -marquee", "pos 100", "state error"}, 100, false},
      {"Error without marquee fills and turns red", {Percent(30)}, {State("Error")}, {"pos 100", "state error"}, 100,
       false},
      {"Paused during marquee changes only the state", {Percent(30), Percent(-1)}, {State("Paused")},
       {"state paused"}, 30, true},
      {"Paused keeps the position", {Percent(30)}, {State("Paused")}, {"state paused"}, 30, false},
      {"empty state: normal, then marquee on", {Percent(30)}, {State("")},
       {"state normal", "style +marquee", "marquee 1,0"}, 30, true},
      {"InProgress: normal, then marquee off", {Percent(30), Percent(-1)}, {State("InProgress")},
       {"state normal", "marquee 0,0", "style -marquee"}, 30, false},
      {"Success during marquee: normal, marquee off, full", {Percent(30), Percent(-1)}, {State("Success")},
       {"state normal", "marquee 0,0", "style -marquee", "pos 100"}, 100, false},
      {"Success: normal, then full", {Percent(30)}, {State("Success")}, {"state normal", "pos 100"}, 100, false},
      {"Skipped behaves like Success", {Percent(30)}, {State("Skipped")}, {"state normal", "pos 100"}, 100, false},
      {"a state that differs only in case changes nothing", {Percent(30), Percent(-1)}, {State("inprogress")}, {},
       30, true},
      {"an unknown state changes nothing", {Percent(30)}, {State("Done")}, {}, 30, false},
      {"Error then a percentage", {Percent(30)}, {State("Error"), Percent(20)},
       {"pos 100", "state error", "marquee 0,0", "pos 20"}, 20, false},
  };
  return cases;
}

TEST(ProgressWindow, BarReceivesTheMessagesOfEachSetterSequence) {
  EXPECT_EQ(RunWithWindow([](const WindowPtr& window) {
              HWND bar = window->ProgressBarHwnd();
              // Attached once for the whole table, after the window exists; the messages of its
              // creation are not recorded.
              BarRecorder::Get().Attach(bar);
              for (const BarCase& c : BarCases()) {
                SCOPED_TRACE(c.name);
                // Start each case from a normal bar at 0 without marquee.
                window->SetState("InProgress");
                Apply(*window, c.setup);
                // Drops the events of the reset and the setup, so that only those of `calls` are
                // compared.
                BarRecorder::Get().Take();

                Apply(*window, c.calls);
                // Setters wait for the window's thread, so all is recorded by now.
                EXPECT_EQ(BarRecorder::Get().Take(), c.expected_events);
                EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), c.expected_position);
                EXPECT_EQ((GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0, c.expected_marquee);
                // Puts the position back to 0 for the next case. The InProgress reset at the top
                // of the loop restores the state and turns marquee off but keeps the position.
                window->SetProgressPercentage(0);
              }
            }),
            0);
}

// ---------------------------------------------------------------------------
// Text setters and the "M" line.

TEST(ProgressWindow, TextSettersAndTheMessageLine) {
  InitLocalisation();
  // The capture has to start before the window's task runs and ends at GetCapturedStdout below, so
  // it covers all that the setters print.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunWithWindow([](const WindowPtr& window) {
              window->SetTitle("Quarix Meeting Notes VDI Plugin");
              EXPECT_EQ(WindowText(window->Hwnd()), L"Quarix Meeting Notes VDI Plugin");

              window->SetMessage("Plain text, not printed");
              EXPECT_EQ(WindowText(window->MessageHwnd()), L"Plain text, not printed");

              window->SetLocalizedMessage("desktopWindowsInstaller.status.downloadPaused", std::nullopt);
              EXPECT_EQ(WindowText(window->MessageHwnd()), L"Download paused");

              // Accented Latin and Arabic letters check the conversion from UTF-8 to the window's
              // UTF-16. As plain text it gets no direction marks, although part of it is Arabic.
              window->SetMessage("\u00c9t\u00e9 \u0645\u0631\u062d\u0628\u0627");
              EXPECT_EQ(WindowText(window->MessageHwnd()), L"\u00c9t\u00e9 \u0645\u0631\u062d\u0628\u0627");
            }),
            0);
  // The exact comparison shows two things: the localised message is printed once, and the title
  // and the plain messages are not printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "M Download paused\n");
}

// ---------------------------------------------------------------------------
// Reading direction of the status line. The UI locale is fixed once per
// process, so each locale runs in a child process of its own.

constexpr char kLocaleVariable[] = "QX_PLW_LOCALE";

TEST(ProgressWindowDirection, StatusLineFollowsTheLocaleOfEachText) {
  for (const char* locale : {"en-US", "he-IL", "ar-SA"}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(RunChild(L"ProgressWindowDirection.ChildInAnnouncedLocale", kLocaleVariable, base::Widen(locale)), 0u);
  }
}

TEST(ProgressWindowDirection, ChildInAnnouncedLocale) {
  const char* announced = std::getenv(kLocaleVariable);
  if (announced == nullptr) GTEST_SKIP() << "run by StatusLineFollowsTheLocaleOfEachText";
  const std::string locale = announced;
  // Must precede Init, which settles the locale for the rest of the process. The assertion after
  // Init makes sure that this locale was really taken, and not a fallback.
  _putenv_s("QUARIX_INSTALLER_LOCALE", locale.c_str());
  SetEnvironmentVariableW(L"QUARIX_INSTALLER_LOCALE", base::Widen(locale).c_str());
  i18n::Init();
  ASSERT_EQ(i18n::UILocale(), locale);

  // A catalog line with an English error text, then the task's own English
  // text, then the catalog line again.
  const std::string key = "desktopWindowsInstaller.status.downloadFailed";
  const checklist::ParamMap params{{"error", std::string("hash mismatch")}};
  // The expected text comes from the catalog itself, so the test does not repeat translations and
  // survives a change of wording.
  const std::string rendered = i18n::Message(locale, key, params);
  // Sufficient for the three announced locales, of which he-IL and ar-SA are written from right to
  // left. Another left-to-right locale in the parent's list would need a change here.
  const bool right_to_left = locale != "en-US";
  // U+202B opens a right-to-left embedding and U+202C closes it. They keep the English error text
  // in its place within a Hebrew or Arabic sentence.
  const std::wstring catalog_line =
      right_to_left ? L"\u202B" + base::Widen(rendered) + L"\u202C" : base::Widen(rendered);
  struct Step {
    const char* name;
    std::function<void(ProgressLoadingWindow&)> call;
    std::wstring shown;
    bool right_to_left;
  };
  // The order matters: the plain text must clear the direction left by the catalog line, and the
  // last step must bring it back. For en-US all three steps stay left to right.
  const Step steps[] = {
      {"catalog line", [&](ProgressLoadingWindow& w) { w.SetLocalizedMessage(key, params); }, catalog_line,
       right_to_left},
      {"plain English", [](ProgressLoadingWindow& w) { w.SetMessage("Failed to download installer."); },
       L"Failed to download installer.", false},
      {"catalog line again", [&](ProgressLoadingWindow& w) { w.SetLocalizedMessage(key, params); }, catalog_line,
       right_to_left},
  };

  testing::internal::CaptureStdout();
  EXPECT_EQ(RunWithWindow([&](const WindowPtr& window) {
              HWND text = window->MessageHwnd();
              // Place and style are taken before the first text is set, so every step is compared
              // with the untouched control.
              const Box place = ToBox(ChildRect(text));
              const LONG_PTR style = GetWindowLongPtrW(text, GWL_STYLE);
              for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                step.call(*window);
                EXPECT_EQ(WindowText(text), step.shown);
                const LONG_PTR ex_style = GetWindowLongPtrW(text, GWL_EXSTYLE);
                EXPECT_EQ((ex_style & WS_EX_RTLREADING) != 0, step.right_to_left);
                EXPECT_EQ((ex_style & WS_EX_RIGHT) != 0, step.right_to_left);
                // Only the direction changes: same style, same place and size.
                EXPECT_EQ(GetWindowLongPtrW(text, GWL_STYLE), style);
                EXPECT_EQ(ToBox(ChildRect(text)), place);
              }
            }),
            0);
  // Standard output carries the rendered text as it is, without marks.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "M " + rendered + "\nM " + rendered + "\n");
  // Both sides of the comparisons above come from the same rendering, so they would agree even if
  // the parameter were lost. This checks that it was filled in.
  EXPECT_NE(rendered.find("hash mismatch"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Closing: ShowMainWindow returns 0 without waiting for the task, the
// Context is cancelled, and the task's later calls change nothing.

struct CloseCase {
  const char* name;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

// For WM_ENDSESSION, wparam TRUE means that the session really ends, and lparam tells a logoff
// from a shutdown, which has no flag.
const CloseCase kCloseCases[] = {
    {"WM_CLOSE", WM_CLOSE, 0, 0},
    {"system menu Close", WM_SYSCOMMAND, SC_CLOSE, 0},
    {"logoff", WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF)},
    {"shutdown", WM_ENDSESSION, TRUE, 0},
};

TEST(ProgressWindow, ClosingEndsTheLoopWithoutWaitingForTheTask) {
  InitLocalisation();
  for (const CloseCase& c : kCloseCases) {
    SCOPED_TRACE(c.name);
    // A promise can be fulfilled only once, so each case gets its own three. They fix the order:
    // the window closes, ShowMainWindow returns, this thread checks, then the task checks, then
    // the round ends.
    std::promise<WindowPtr> window_seen;
    std::promise<void> loop_ended;
    std::promise<void> task_done;
    std::shared_future<void> loop_ended_future = loop_ended.get_future().share();

    const int exit_code = ShowMainWindow([&, loop_ended_future](WindowPtr window) {
      if (window->Hwnd() == nullptr) {
        // Without a window ShowMainWindow waits for the task: don't block.
        ADD_FAILURE() << "no window was created (is DISPLAY set?)";
        // Both promises are fulfilled here too, or the waits after ShowMainWindow would never end.
        window_seen.set_value(window);
        task_done.set_value();
        return;
      }
      EXPECT_FALSE(window->Context()->Done());
      // Starts the marquee, so that each case closes a window whose bar is animated.
      window->SetProgressPercentage(-1);
      // Set before the close is posted, so the value is there by the time ShowMainWindow returns.
      window_seen.set_value(window);
      // Posted and not sent, so the task goes on to its wait without waiting for the message to be
      // handled.
      PostMessageW(window->Hwnd(), c.msg, c.wparam, c.lparam);
      // Still running when ShowMainWindow returns: it must not wait for us.
      loop_ended_future.wait();

      EXPECT_TRUE(window->Context()->Done());
      EXPECT_EQ(window->Hwnd(), nullptr);
      // The window's thread no longer runs the loop, so a setter that still waited for it would
      // hang here. Every setter and every known state is tried.
      window->SetTitle("after close");
      window->SetMessage("after close");
      window->SetLocalizedMessage("desktopWindowsInstaller.status.downloadPaused", std::nullopt);
      window->SetProgressPercentage(40);
      window->SetProgressPercentage(-1);
      for (const char* state : {"", "InProgress", "Success", "Skipped", "Error", "Paused"}) window->SetState(state);
      EXPECT_EQ(window->Hwnd(), nullptr);
      task_done.set_value();
    });

    EXPECT_EQ(exit_code, 0);
    WindowPtr window = window_seen.get_future().get();
    EXPECT_TRUE(window->Context()->Done());
    EXPECT_TRUE(base::Is(window->Context()->Err(), base::Canceled()));
    EXPECT_EQ(window->Hwnd(), nullptr);
    EXPECT_FALSE(IsWindow(window->MessageHwnd()));
    EXPECT_FALSE(IsWindow(window->ProgressBarHwnd()));

    loop_ended.set_value();
    // The task uses this round's promises by reference, so they must not be destroyed before it
    // has finished.
    task_done.get_future().wait();
  }
}

// The end of the session (logoff, shutdown): the window agrees to it, and
// once the session ends, the session-end handler has run on the window's
// thread with the Context cancelled and the window is gone, all before
// WM_ENDSESSION returns, since the system may end the process right after.
// A session that does not end after all changes nothing.
TEST(ProgressWindow, SessionEndEndsTheRunBeforeTheMessageReturns) {
  InitLocalisation();
  // ShowMainWindow runs the message loop on the calling thread, and the task runs on another one.
  const DWORD loop_thread = GetCurrentThreadId();
  std::atomic<int> handled{0};
  // These plain variables need no lock: the handler writes them while the task is blocked in
  // SendMessageW, and the task reads them after that call returns.
  bool on_the_loops_thread = false;
  bool context_done = false;
  WindowPtr shown;
  SetSessionEndHandler([&] {
    on_the_loops_thread = GetCurrentThreadId() == loop_thread;
    context_done = shown->Context()->Done();
    ++handled;
  });
  std::promise<void> task_done;
  const int exit_code = ShowMainWindow([&](WindowPtr window) {
    const HWND hwnd = window->Hwnd();
    if (hwnd == nullptr) {
      ADD_FAILURE() << "no window was created (is DISPLAY set?)";
      task_done.set_value();
      return;
    }
    // The handler reads `shown`, so it has to be set before the first session message is sent.
    shown = window;
    // Sent and not posted: the call returns only after the window's thread has handled the
    // message, so the checks that follow see the state at that very moment.
    EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF)), TRUE);
    // With wparam FALSE the session goes on after all, so neither the handler nor the Context may
    // be touched.
    EXPECT_EQ(SendMessageW(hwnd, WM_ENDSESSION, FALSE, static_cast<LPARAM>(ENDSESSION_LOGOFF)), 0);
    EXPECT_EQ(handled, 0);
    EXPECT_FALSE(window->Context()->Done());
    EXPECT_EQ(window->Hwnd(), hwnd) << "a session that goes on keeps the window";

    EXPECT_EQ(SendMessageW(hwnd, WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF)), 0);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(on_the_loops_thread);
    EXPECT_TRUE(context_done);
    EXPECT_EQ(window->Hwnd(), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    task_done.set_value();
  });
  // ShowMainWindow does not wait for the task, which may still be checking and uses this test's
  // locals by reference.
  task_done.get_future().wait();
  // The handler refers to locals of this test and must not outlive them, or a later session end in
  // the same process would call it with dangling references.
  SetSessionEndHandler(nullptr);
  EXPECT_EQ(exit_code, 0);
}

// A window shown after another one closed on the same thread works the same.
TEST(ProgressWindow, SecondWindowOnTheSameThread) {
  // The second round is the real check: anything the first window left behind on the thread, such
  // as a quit message still in its queue, would end or spoil it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(RunWithWindow([](const WindowPtr& window) {
                EXPECT_NE(window->Hwnd(), nullptr);
                window->SetProgressPercentage(55);
                EXPECT_EQ(SendMessageW(window->ProgressBarHwnd(), PBM_GETPOS, 0, 0), 55);
              }),
              0);
  }
}

}  // namespace
}  // namespace progressloadingwindow
