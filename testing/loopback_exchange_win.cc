/*
 * Does the same exchange through Winsock: start the library once, connect, send everything, then
 * collect bytes until the peer closes. Winsock reports errors through WSAGetLastError, not errno,
 * so messages carry its number.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "testing/loopback_exchange.h"

namespace testing_support {
namespace {

// Winsock stays started for the life of the test process.
bool WinsockStarted() {
  // A function-local static is initialized once, even with several threads, and the outcome is
  // remembered: a failed start is not retried.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Owns the handle and closes it on every return path. Copying is disabled because two owners would
// close the same handle twice.
class Socket {
 public:
  Socket() : handle_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (handle_ != INVALID_SOCKET) ::closesocket(handle_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET handle() const { return handle_; }

 private:
  SOCKET handle_;
};

// Call directly after the failing call. In a return statement the message is built before the
// Socket destructor runs, so closesocket cannot disturb the error number.
base::Error SocketError(const char* what) {
  return base::NewError(std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError()));
}

}  // namespace

base::Error ExchangeOnLoopback(int port, std::string_view request, std::string& response) {
  if (!WinsockStarted()) return base::NewError("WSAStartup failed");
  // Must follow WinsockStarted, as creating a socket fails before WSAStartup.
  Socket socket;
  if (socket.handle() == INVALID_SOCKET) return SocketError("socket");
  // A hung service must fail the test, not hang it.
  DWORD timeout_ms = 30000;
  // Winsock takes this timeout as a DWORD in milliseconds, not as a timeval, so 30000 is 30
  // seconds.
  setsockopt(socket.handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof(timeout_ms));
  setsockopt(socket.handle(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof(timeout_ms));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.handle(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return SocketError("connect to 127.0.0.1");
  }
  while (!request.empty()) {
    int sent = ::send(socket.handle(), request.data(), static_cast<int>(request.size()), 0);
    if (sent <= 0) return SocketError("send");
    request.remove_prefix(static_cast<size_t>(sent));
  }
  char buffer[16384];
  for (;;) {
    int received = ::recv(socket.handle(), buffer, sizeof(buffer), 0);
    // Zero means the peer closed in good order. Received bytes are appended, so earlier content of
    // `response` stays.
    if (received == 0) return nullptr;
    if (received < 0) return SocketError("recv");
    response.append(buffer, static_cast<size_t>(received));
  }
}

}  // namespace testing_support
