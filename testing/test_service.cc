/*
 * Gives tests access to a local service and names that do not collide. ControlGet and ControlPost
 * both go through Exchange, which finds the port from the environment, sends a hand-built HTTP
 * request over loopback and parses the raw answer. Problems are reported with ADD_FAILURE, which
 * marks the test as failed but lets it go on, so callers then receive an empty string or a default
 * response.
 */
#include "testing/test_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include "base/error.h"
#include "testing/loopback_exchange.h"

namespace testing_support {
namespace {

constexpr std::string_view kPlainPrefix = "http://localhost:";

// The port of the plain listener, or 0 after failing the test.
int PlainPort() {
  std::string url = ServiceUrl("QX_TEST_PLAIN_URL");
  // ServiceUrl has already failed the test, so no second message is added.
  if (url.empty()) return 0;
  std::string_view port(url);
  if (!port.starts_with(kPlainPrefix)) {
    ADD_FAILURE() << "QX_TEST_PLAIN_URL is not http://localhost:PORT: " << url;
    return 0;
  }
  port.remove_prefix(kPlainPrefix.size());
  int value = 0;
  for (char c : port) {
    // Only digits may follow the prefix, so even a trailing slash is refused. Stopping once the
    // value has passed 65535 keeps the multiplication from overflowing an int.
    if (c < '0' || c > '9' || value > 65535) {
      ADD_FAILURE() << "QX_TEST_PLAIN_URL has a bad port: " << url;
      return 0;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

// "HTTP/1.1 200 OK\r\n...\r\n\r\nbody" -> {200, "body"}; the service closes
// the connection after the answer, so everything after the head is the body.
ControlResponse ParseResponse(const std::string& raw) {
  size_t head_end = raw.find("\r\n\r\n");
  size_t space = raw.find(' ');
  if (!raw.starts_with("HTTP/1.") || head_end == std::string::npos || space == std::string::npos ||
      space + 4 > raw.size()) {
    ADD_FAILURE() << "test service sent no HTTP response: " << raw.substr(0, 200);
    return {};
  }
  ControlResponse response;
  // For "HTTP/1.1 404 Not Found" the first space is at index 8, so the three characters from index
  // 9 give 404. The check above made sure that they exist.
  response.status = std::atoi(raw.substr(space + 1, 3).c_str());
  response.body = raw.substr(head_end + 4);
  return response;
}

ControlResponse Exchange(std::string_view method, const std::string& path_and_query,
                         const std::string* body) {
  int port = PlainPort();
  if (port == 0) return {};
  // "Connection: close" is essential: ExchangeOnLoopback reads until the peer closes, and would
  // otherwise wait for its timeout.
  std::string request = std::string(method) + " " + path_and_query + " HTTP/1.1\r\n" +
                        "Host: localhost:" + std::to_string(port) + "\r\nConnection: close\r\n";
  // A null body means no body headers; an empty string still sends "Content-Length: 0".
  if (body != nullptr) {
    request += "Content-Type: application/json\r\nContent-Length: " +
               std::to_string(body->size()) + "\r\n\r\n" + *body;
  } else {
    request += "\r\n";
  }
  std::string raw;
  if (base::Error err = ExchangeOnLoopback(port, request, raw)) {
    ADD_FAILURE() << "test service: " << method << " " << path_and_query << ": "
                  << err->Message();
    return {};
  }
  return ParseResponse(raw);
}

}  // namespace

std::string ServiceUrl(const char* env_name) {
  const char* value = std::getenv(env_name);
  // A variable that is set but empty counts as missing.
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << env_name << " is not set: run the tests through scripts/test, or start "
                  << "testing/services.sh and source its env file";
    return "";
  }
  return value;
}

std::string UniqueTag(const std::string& prefix) {
  // Drawn once per process to keep parallel test processes apart, while the atomic counter
  // separates calls and threads within one. Two 32-bit draws fill the 64 bits.
  static const unsigned long long process_part = [] {
    std::random_device random;
    return (static_cast<unsigned long long>(random()) << 32) ^ random();
  }();
  static std::atomic<unsigned> counter{0};
  // The longest suffix is two dashes, 16 hex digits, 10 decimal digits and the terminator, 29
  // bytes in all.
  char suffix[40];
  std::snprintf(suffix, sizeof(suffix), "-%llx-%u", process_part, ++counter);
  return prefix + suffix;
}

ControlResponse ControlGet(const std::string& path_and_query) {
  return Exchange("GET", path_and_query, nullptr);
}

ControlResponse ControlPost(const std::string& path_and_query, const std::string& body) {
  return Exchange("POST", path_and_query, &body);
}

}  // namespace testing_support
