/*
 * Carries out one exchange with blocking POSIX sockets: connect, send the whole request, then read
 * until the peer closes. The close is the only end mark, so the request must lead the peer to
 * close the connection.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/scoped_fd_posix.h"
#include "testing/loopback_exchange.h"

namespace testing_support {
namespace {

// Reads errno, so call it directly after the call that failed.
base::Error SystemError(const char* what) {
  return base::NewError(std::string(what) + ": " + strerror(errno));
}

}  // namespace

base::Error ExchangeOnLoopback(int port, std::string_view request, std::string& response) {
  base::ScopedFd connection(::socket(AF_INET, SOCK_STREAM, 0));
  if (connection.get() < 0) return SystemError("socket");
  // A hung service must fail the test, not hang it.
  timeval timeout{30, 0};
  setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return SystemError("connect to 127.0.0.1");
  }
  while (!request.empty()) {
    // May accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would kill the test process.
    ssize_t sent = ::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (sent <= 0) return SystemError("send");
    request.remove_prefix(static_cast<size_t>(sent));
  }
  char buffer[16384];
  for (;;) {
    ssize_t received = ::recv(connection.get(), buffer, sizeof(buffer), 0);
    // An orderly close is the only successful end; a timeout arrives as a negative result.
    if (received == 0) return nullptr;
    if (received < 0) return SystemError("recv");
    response.append(buffer, static_cast<size_t>(received));
  }
}

}  // namespace testing_support
