// Sets libcurl options and fails closed: an option that the library in use
// does not know or refuses (an older libcurl, a feature left out of its build)
// fails the request instead of silently dropping a rule such as the protocol
// limits or the proxy choice.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/error.h"

#if LIBCURL_VERSION_NUM < 0x075700
#error "libcurl 7.87 or newer is needed (CURLOPT_PROTOCOLS_STR, CURLOPT_QUICK_EXIT)"
#endif

namespace net {

// The oldest libcurl whose options the client relies on.
inline constexpr unsigned kMinimumCurlVersion = 0x075700;  // 7.87.0

// An error when the libcurl loaded at run time is older than the one the
// program needs, else null.
base::Error CheckCurlVersion(unsigned version_num);

// Keeps the first failure; later Set() calls do nothing once one failed.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* easy) : easy_(easy) {}

  template <typename Value>
  CurlOptions& Set(CURLoption option, Value value) {
    if (!err_) Check(option, curl_easy_setopt(easy_, option, value));
    return *this;
  }

  const base::Error& err() const { return err_; }

 private:
  void Check(CURLoption option, CURLcode code);

  CURL* easy_;
  base::Error err_;
};

}  // namespace net
