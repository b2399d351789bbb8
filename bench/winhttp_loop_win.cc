// The reference points for the Windows download, as plain as they come: one
// thread, WinHTTP reads of 32 KiB, and either nothing else (the transfer
// alone) or BCrypt SHA-512 of each read followed by WriteFile (what any
// verifying download has to do at least). report.sh runs it beside the
// updater's own download under the same Wine.
//
//   winhttp_loop URL OUTPUT_FILE   read, digest, write
//   winhttp_loop URL -             read and discard
//
// Prints "bytes=N" and "seconds=S". Error handling is minimal on purpose: a
// failure prints the call and its code and exits with 1.
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s failed: %lu\n", what, GetLastError());
  std::exit(1);
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
struct HashCloser {
  void operator()(BCRYPT_HASH_HANDLE handle) const { BCryptDestroyHash(handle); }
};
struct FileCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;
using Hash = std::unique_ptr<void, HashCloser>;
using File = std::unique_ptr<void, FileCloser>;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: winhttp_loop URL OUTPUT_FILE|-\n");
    return 2;
  }
  const bool discard = std::wstring(argv[2]) == L"-";
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(argv[1], 0, 0, &parts)) Fail("WinHttpCrackUrl");

  auto started = std::chrono::steady_clock::now();
  Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
  if (!session) Fail("WinHttpOpen");
  Internet connection(WinHttpConnect(session.get(), host, parts.nPort, 0));
  if (!connection) Fail("WinHttpConnect");
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path, nullptr, nullptr, nullptr,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) Fail("WinHttpOpenRequest");
  if (!WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    Fail("WinHttpSendRequest");
  }

  Hash hash;
  File file;
  if (!discard) {
    BCRYPT_ALG_HANDLE provider = nullptr;  // process-wide, left open
    BCRYPT_HASH_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA512_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(provider, &handle, nullptr, 0, nullptr, 0, 0))) {
      Fail("BCryptCreateHash");
    }
    hash.reset(handle);
    HANDLE opened = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) Fail("CreateFileW");
    file.reset(opened);
  }

  std::vector<char> buffer(32 * 1024);
  long long total = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) Fail("WinHttpReadData");
    if (read == 0) break;
    total += read;
    if (discard) continue;
    BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(buffer.data()), read, 0);
    DWORD written = 0;
    if (!WriteFile(file.get(), buffer.data(), read, &written, nullptr) || written != read) Fail("WriteFile");
  }
  if (!discard) {
    unsigned char digest[64];
    BCryptFinishHash(hash.get(), digest, sizeof digest, 0);
    file.reset();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("bytes=%lld\nseconds=%.3f\n", total, seconds);
  return 0;
}
