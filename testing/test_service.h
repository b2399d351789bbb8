// Access to the test service that scripts/test starts for every run
// (testing/server/test_service.py): its addresses come from QX_TEST_*
// environment variables, and its control endpoints are called over plain
// HTTP on loopback, independently of the project's own network code.
#pragma once

#include <string>

namespace testing_support {

// The value of the environment variable `env_name` (for example
// "QX_TEST_URL"). When it is missing the current test fails and "" comes
// back: a test that needs the service never passes without it.
std::string ServiceUrl(const char* env_name);

// `prefix` plus a suffix no other call, test process or run shares: for
// tag=... and paths, so tests that share the service never see each other's
// recorded requests.
std::string UniqueTag(const std::string& prefix);

struct ControlResponse {
  int status = 0;  // 0 when the service could not be reached
  std::string body;
};

// GET or POST `path_and_query` (for example "/__requests?tag=t1") on the
// service's plain listener. Any failure to talk to the service fails the
// current test and returns status 0.
ControlResponse ControlGet(const std::string& path_and_query);
ControlResponse ControlPost(const std::string& path_and_query, const std::string& body);

}  // namespace testing_support
