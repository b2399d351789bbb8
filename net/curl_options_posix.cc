/*
 * Turns a libcurl version number or option result into a null error on success, or into one that
 * names the release or option at fault.
 */
#include "net/curl_options_posix.h"

namespace net {

base::Error CheckCurlVersion(unsigned version_num) {
  if (version_num >= kMinimumCurlVersion) return nullptr;
  // One byte per part: 0x074F00 splits into 7, 0x4F = 79 and 0, giving "7.79.0".
  return base::NewError("libcurl " + std::to_string(version_num >> 16) + "." +
                        std::to_string((version_num >> 8) & 0xFF) + "." + std::to_string(version_num & 0xFF) +
                        " is too old: 7.87.0 or newer is needed");
}

void CurlOptions::Check(CURLoption option, CURLcode code) {
  if (code == CURLE_OK) return;
  // Null for a number missing from libcurl's option table; the message then shows the number
  // itself.
  const curl_easyoption* known = curl_easy_option_by_id(option);
  std::string name = known != nullptr ? std::string("CURLOPT_") + known->name : "option " + std::to_string(option);
  err_ = base::NewError("could not set the transfer option " + name + ": " + curl_easy_strerror(code));
}

}  // namespace net
