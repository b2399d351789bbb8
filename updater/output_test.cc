// What a message box shows of a server's text: on POSIX builds what its
// stand-in writes to standard error, on Windows what the real box shows.
#include "updater/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/utf.h"
#endif

namespace updater {
namespace {

#ifndef _WIN32
// The stand-in writes to a terminal: what a server sent may not drive it,
// nor fill it.
TEST(MessageBoxStandInTest, ControlCharactersReachStandardErrorEscapedAndLongTextsCut) {
  ::testing::internal::CaptureStderr();
  ShowMessageBox("Error fetching updater: \x1b]0;owned\x07 x\ny\xE2\x80\xAEz\xC2\x9B" "2J", "Error");
  ShowMessageBox(std::string(1 << 20, 'x'), "Error");
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string first = "Error: Error fetching updater: \\x1B]0;owned\\x07 x\\ny\\u202Ez\\u009B2J\n";
  EXPECT_EQ(err.substr(0, first.size()), first);
  const std::string second = err.substr(std::min(first.size(), err.size()));
  EXPECT_LT(second.size(), 4096u);
  EXPECT_TRUE(second.starts_with("Error: xxxxxxxx")) << second.substr(0, 100);
  EXPECT_TRUE(second.ends_with(" bytes cut)\n"))
      << second.substr(second.size() - std::min<std::size_t>(100, second.size()));
}
#else
// The texts of a window's static controls: a message box's message.
BOOL CALLBACK CollectStaticText(HWND child, LPARAM texts) {
  wchar_t class_name[32] = {};
  GetClassNameW(child, class_name, 32);
  if (lstrcmpiW(class_name, L"Static") == 0) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
    // The icon is a static control too, without text.
    if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(text);
  }
  return TRUE;
}

TEST(MessageBoxTest, TheBoxShowsTheCutText) {
  const std::string caption = "qx-message-box-test-" + std::to_string(GetCurrentProcessId());
  const std::string text = "Error fetching updater: body: " + std::string(256 * 1024, 'x');
  std::thread box([&] { ShowMessageBox(text, caption); });
  HWND window = nullptr;
  for (int i = 0; i < 600 && !window; ++i) {
    window = FindWindowW(nullptr, base::Widen(caption).c_str());
    if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::wstring> texts;
  if (window) {
    EnumChildWindows(window, CollectStaticText, reinterpret_cast<LPARAM>(&texts));
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  box.join();
  ASSERT_NE(window, nullptr) << "no message box appeared";
  ASSERT_FALSE(texts.empty());
  const std::string shown = base::Narrow(texts.front());
  EXPECT_LT(shown.size(), 4096u);
  EXPECT_TRUE(shown.starts_with("Error fetching updater: body: xxxxxxxx")) << shown.substr(0, 100);
  EXPECT_TRUE(shown.ends_with(" bytes cut)")) << shown.substr(shown.size() - std::min<std::size_t>(100, shown.size()));
}
#endif

}  // namespace
}  // namespace updater
