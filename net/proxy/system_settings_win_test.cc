// The user's Internet settings are read once per process: this program puts
// its own into the test prefix's registry before its first request, and puts
// the earlier value back afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "net/http_client.h"
#include "testing/test_service.h"

namespace net {
namespace {

using std::chrono::milliseconds;

constexpr const wchar_t* kConnectionsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kSettingsValue = L"DefaultConnectionSettings";

// DWORD 0x46, a counter, the flags (1 direct, 4 auto-config URL), then
// proxy, bypass list and script URL, each as a DWORD length and ANSI text.
std::vector<BYTE> ScriptSettings(const std::string& script_url) {
  std::vector<BYTE> blob;
  auto add_dword = [&](DWORD value) {
    blob.resize(blob.size() + sizeof value);
    std::memcpy(blob.data() + blob.size() - sizeof value, &value, sizeof value);
  };
  add_dword(0x46);
  add_dword(1);
  add_dword(1 | 4);
  for (const std::string& text : {std::string(), std::string(), script_url}) {
    add_dword(static_cast<DWORD>(text.size()));
    blob.insert(blob.end(), text.begin(), text.end());
  }
  blob.resize(blob.size() + 32, 0);
  return blob;
}

class ScopedConnectionSettings {
 public:
  explicit ScopedConnectionSettings(const std::vector<BYTE>& blob) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      previous_.resize(size);
      had_previous_ = RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, previous_.data(), &size) ==
                      ERROR_SUCCESS;
    }
    written_ = RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) ==
               ERROR_SUCCESS;
  }
  ~ScopedConnectionSettings() {
    if (key_ == nullptr) return;
    if (had_previous_) {
      RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, previous_.data(), static_cast<DWORD>(previous_.size()));
    } else {
      RegDeleteValueW(key_, kSettingsValue);
    }
    RegCloseKey(key_);
  }
  bool written() const { return written_; }

 private:
  HKEY key_ = nullptr;
  std::vector<BYTE> previous_;
  bool had_previous_ = false;
  bool written_ = false;
};

bool ServiceSaw(const std::string& tag) {
  testing_support::ControlResponse answer = testing_support::ControlGet("/__requests?tag=" + tag);
  EXPECT_EQ(answer.status, 200);
  return answer.body.find(tag) != std::string::npos;
}

// Closing the window cancels the run's context: a request waiting for the
// user's auto-config script ends at once, not when the script arrives, and
// never goes out.
TEST(SystemProxyTest, CancellingEndsSendWhileTheScriptIsAwaited) {
  const std::string script_tag = testing_support::UniqueTag("script");
  const std::string request_tag = testing_support::UniqueTag("request");
  const std::string script_url =
      testing_support::ServiceUrl("QX_TEST_PLAIN_URL") + "/slow.pac?delay=3000&tag=" + script_tag;
  ScopedConnectionSettings settings(ScriptSettings(script_url));
  ASSERT_TRUE(settings.written());
  // Late enough for the script's request to have reached the service.
  constexpr milliseconds kCancelAfter(500);
  auto ctx = base::Context::WithCancel();
  std::thread cancel([ctx, kCancelAfter] {
    std::this_thread::sleep_for(kCancelAfter);
    ctx->Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  SendResult sent = NewClient({})->Send(ctx, {"GET", testing_support::ServiceUrl("QX_TEST_URL") + "/x?body=ok&tag=" + request_tag, {}, {}});
  auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  cancel.join();
  std::printf("Send ended %lld ms after it started (cancelled at %lld ms; the script takes 3000 ms)\n",
              static_cast<long long>(took.count()), static_cast<long long>(kCancelAfter.count()));
  ASSERT_NE(sent.err, nullptr);
  EXPECT_TRUE(base::Is(sent.err, base::Canceled())) << base::ErrorText(sent.err);
  EXPECT_LT(took, kCancelAfter + milliseconds(1000));
  EXPECT_TRUE(ServiceSaw(script_tag)) << "the script was asked for";
  EXPECT_FALSE(ServiceSaw(request_tag)) << "the request went out";
}

}  // namespace
}  // namespace net
