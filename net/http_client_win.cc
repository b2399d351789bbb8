// WinHTTP backend. WinHTTP's calls block, and closing a handle from another
// thread does not reliably unblock them (Wine ignores it), so every blocking
// call runs on a worker thread that belongs to the request. The caller waits
// for the call or for the context, whichever comes first; on cancellation it
// returns at once and the worker finishes the call on its own, bounded by the
// WinHTTP timeouts. Everything the worker touches is shared_ptr-owned.
//
// The body is read ahead: once the caller first reads, the worker keeps
// reading into a small bounded ring (BodyPipe) and the caller takes from it,
// so the transfer overlaps whatever the caller does with the bytes, and the
// two threads meet only when the ring runs empty or full.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>

#include "base/strings.h"
#include "base/utf.h"
#include "net/backend.h"
#include "net/byte_ring.h"
#include "net/headers.h"
#include "net/http_client.h"
#include "net/proxy/proxied_answer.h"
#include "net/request_worker.h"
#include "net/url.h"
#include "windows_utils/scoped_handle_win.h"

namespace net {
namespace {

// Body bytes read ahead of the caller at most. A few of the caller's reads'
// worth, so that neither side waits for the other while both keep up.
constexpr std::size_t kReadAheadBytes = 256 * 1024;
// How long a response waits, when it goes, for a worker whose body has
// ended to finish its last call and close its handles.
constexpr std::chrono::milliseconds kEndingJobGrace{200};

base::Error CanceledError() { return base::Wrapf("request aborted", base::Canceled()); }

// A plain text for the failure of a WinHTTP call, with the code for reference.
base::Error WinHttpError(DWORD code) {
  std::string text;
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:        // Windows, for any certificate problem
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:  // Wine, for an untrusted certificate
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      text = "TLS certificate verification failed";
      break;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine reports for a receive timeout
      text = "timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "could not resolve host";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "could not connect";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "connection failed";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "invalid server response";
      break;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      text = "redirect failed (too many redirects, or from https to http)";
      break;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "invalid URL";
      break;
    default:
      text = "request failed";
      break;
  }
  return base::NewError(text + " (WinHTTP error " + std::to_string(code) + ")");
}

base::Error LastError() { return WinHttpError(GetLastError()); }

// A WinHTTP session, connection or request handle.
struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Close(Handle handle) { WinHttpCloseHandle(handle); }
};
using InternetHandle = windows_utils::ScopedGeneric<InternetHandleTraits>;

// The handles and buffers of one request. Shared by the caller's side and
// the jobs on the worker, so an abandoned job keeps them alive.
struct Exchange {
  // Closed in reverse order: request, connection, session.
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  std::wstring headers;
  std::string body;
  bool has_body = false;
  std::wstring proxy_user, proxy_password;

  // Results of the latest job, read by the caller once the job is done.
  base::Error err;
  DWORD status = 0;
  std::wstring raw_headers;
  // Sending failed before anything reached a server.
  bool not_connected = false;
  // The proxy asked for credentials (407), offering these schemes.
  bool challenged = false;
  DWORD offered_schemes = 0;
};

DWORD TimeoutValue(std::chrono::milliseconds timeout) {
  // 0 tells WinHTTP to wait without limit.
  return timeout.count() > 0 ? static_cast<DWORD>(timeout.count()) : 0;
}

bool SetDwordOption(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value);
}

// TLS 1.2 or newer only, whatever the system would still allow. A system
// whose WinHTTP does not know TLS 1.3 gets TLS 1.2 alone.
base::Error RequireModernTls(HINTERNET session) {
  if (SetDwordOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                     WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3)) {
    return nullptr;
  }
  if (SetDwordOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) return nullptr;
  return LastError();
}

base::Error OpenSession(Exchange& exchange, const std::optional<Proxy>& proxy, const ClientOptions& options) {
  std::wstring proxy_name = proxy ? base::Widen(proxy->HostPort()) : L"";
  // One session per proxy setting: Wine honours only a proxy named here.
  exchange.session = InternetHandle(WinHttpOpen(
      nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!exchange.session.valid()) return LastError();
  int connect = static_cast<int>(TimeoutValue(options.connect_timeout));
  int idle = static_cast<int>(TimeoutValue(options.idle_timeout));
  if (!WinHttpSetTimeouts(exchange.session.get(), connect, connect, idle, idle)) return LastError();
  return RequireModernTls(exchange.session.get());
}

base::Error SetRequestOptions(Exchange& exchange, const ClientOptions& options) {
  HINTERNET request = exchange.request.get();
  // No cookies of our own; no connection kept for later requests, which could
  // otherwise be reused under a different proxy choice. Redirects are
  // followed by the portable client, one hop per request.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_REDIRECTS;
  if (!SetDwordOption(request, WINHTTP_OPTION_DISABLE_FEATURE, features)) return LastError();
  // The logged-on user's credentials are never handed out by WinHTTP's own
  // judgement (which would give them to any server it takes for intranet,
  // and answer a proxy's challenge before AnswerChallenge is asked):
  // SetProxyCredentials lowers this on the one request that gets them.
  if (!SetDwordOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return LastError();
  }
  DWORD header_wait = options.idle_timeout.count() > 0 ? TimeoutValue(options.idle_timeout) : INFINITE;
  if (!SetDwordOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, header_wait)) return LastError();
  return nullptr;
}

base::Error SendAndReceive(Exchange& exchange) {
  HINTERNET request = exchange.request.get();
  DWORD length = static_cast<DWORD>(exchange.body.size());
  void* data = exchange.has_body && length > 0 ? exchange.body.data() : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0)) {
    DWORD code = GetLastError();
    exchange.not_connected = code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED;
    return WinHttpError(code);
  }
  if (!WinHttpReceiveResponse(request, nullptr)) return LastError();
  DWORD size = sizeof exchange.status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &exchange.status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return LastError();
  }
  return nullptr;
}

base::Error QueryRawHeaders(Exchange& exchange) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(exchange.request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError();
  exchange.raw_headers.assign(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(exchange.request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           exchange.raw_headers.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return LastError();
  }
  exchange.raw_headers.resize(bytes / sizeof(wchar_t));
  return nullptr;
}

// Whether TLS with the origin server was set up for the request's answer:
// only then is its server certificate known. WinHTTP hands a proxy's answer
// to the CONNECT back as if it were the request's own.
bool HasOriginCertificate(HINTERNET request) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD size = sizeof certificate;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size)) return false;
  if (certificate == nullptr) return false;
  CertFreeCertificateContext(certificate);
  return true;
}

ProxiedAnswerSource WhoAnswered(const Exchange& exchange, bool https) {
  return ClassifyProxiedAnswer(
      {https, https && HasOriginCertificate(exchange.request.get()), static_cast<int>(exchange.status)});
}

// The schemes the proxy that answered 407 offers (none for another target).
DWORD OfferedProxySchemes(HINTERNET request) {
  DWORD supported = 0, first = 0, target = 0;
  if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target)) return 0;
  return target == WINHTTP_AUTH_TARGET_PROXY ? supported : 0;
}

// With no user name and password WinHTTP answers Negotiate or NTLM with the
// logged-on user's credentials, which the request's autologon policy must
// then allow: lowered here, on this request only, after AnswerChallenge chose
// it for this proxy's 407.
bool SetProxyCredentials(Exchange& exchange, ChallengeAnswer answer, DWORD offered) {
  if (answer == ChallengeAnswer::kLoggedOnUser) {
    DWORD scheme = (offered & WINHTTP_AUTH_SCHEME_NEGOTIATE) != 0 ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                                                                  : WINHTTP_AUTH_SCHEME_NTLM;
    if (!SetDwordOption(exchange.request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY,
                        WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW)) {
      return false;
    }
    return WinHttpSetCredentials(exchange.request.get(), WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr);
  }
  return WinHttpSetCredentials(exchange.request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                               exchange.proxy_user.c_str(), exchange.proxy_password.c_str(), nullptr);
}

// The answer that arrived, through a proxy: its challenge is noted for the
// route walk, which decides how to answer it (the documented flow for proxy
// credentials: set them on this request and send it again); its refusal to
// open the tunnel is the request's failure. A 407 from the origin (over TLS
// with it) is its answer like any other status, and gets nothing of the
// proxy's.
base::Error TakeAnswer(Exchange& exchange, bool proxied, bool https) {
  exchange.challenged = false;
  if (proxied) {
    switch (WhoAnswered(exchange, https)) {
      case ProxiedAnswerSource::kProxyChallenge:
        exchange.challenged = true;
        exchange.offered_schemes = OfferedProxySchemes(exchange.request.get());
        return nullptr;
      case ProxiedAnswerSource::kProxyRefusal:
        return NewProxyRefusedTunnelError(static_cast<int>(exchange.status));
      case ProxiedAnswerSource::kOrigin:
        break;
    }
  }
  return QueryRawHeaders(exchange);
}

// Everything up to the first answer's headers; runs on the worker.
base::Error StartExchange(Exchange& exchange, const Url& url, const std::string& method,
                           const std::optional<Proxy>& proxy, const ClientOptions& options) {
  if (base::Error err = OpenSession(exchange, proxy, options)) return err;
  exchange.connection = InternetHandle(
      WinHttpConnect(exchange.session.get(), base::Widen(url.host).c_str(), static_cast<INTERNET_PORT>(url.port), 0));
  if (!exchange.connection.valid()) return LastError();
  exchange.request = InternetHandle(WinHttpOpenRequest(
      exchange.connection.get(), base::Widen(method).c_str(), base::Widen(url.target).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  if (!exchange.request.valid()) return LastError();
  if (base::Error err = SetRequestOptions(exchange, options)) return err;
  if (!exchange.headers.empty() &&
      !WinHttpAddRequestHeaders(exchange.request.get(), exchange.headers.c_str(),
                                static_cast<DWORD>(exchange.headers.size()), WINHTTP_ADDREQ_FLAG_ADD)) {
    return LastError();
  }
  if (base::Error err = SendAndReceive(exchange)) return err;
  return TakeAnswer(exchange, proxy.has_value(), url.scheme == "https");
}

// The same request again, with the proxy credentials `answer` names; runs
// on the worker.
base::Error AnswerProxy(Exchange& exchange, ChallengeAnswer answer, bool https) {
  if (!SetProxyCredentials(exchange, answer, exchange.offered_schemes)) return LastError();
  if (base::Error err = SendAndReceive(exchange)) return err;
  return TakeAnswer(exchange, /*proxied=*/true, https);
}

// The bounded ring between the worker, which reads the body into it, and
// the caller, which takes from it. Bytes are copied into and out of the
// ring outside the lock (each side touches only its own span). Uses the
// system's slim lock and condition variables: the threads meet whenever the
// ring runs empty or full, and a kernel-object wait (as behind the C++
// runtime's primitives here) would cost a round trip per meeting. The ring's
// memory goes as soon as the caller has gone and the worker holds no span of
// it, so a worker left waiting for a stalled connection keeps only its
// thread and the connection.
class BodyPipe {
 public:
  explicit BodyPipe(std::size_t capacity) : ring_(std::make_unique<ByteRing>(capacity)) {}
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;

  // Worker: the free span to read into, waiting while there is none; empty
  // once the caller has gone. Lent until Commit().
  ByteRing::Span WaitForSpace() {
    Locked locked(lock_);
    while (!closed_ && ring_->full()) SleepConditionVariableSRW(&space_, &lock_, INFINITE, 0);
    if (closed_) return {};
    span_lent_ = true;
    return ring_->FreeSpan();
  }

  // Worker: `n` bytes (maybe none) were read into the span WaitForSpace()
  // gave, which goes back.
  void Commit(std::size_t n) {
    Locked locked(lock_);
    span_lent_ = false;
    if (closed_) {
      ring_.reset();
      return;
    }
    ring_->Produced(n);
    WakeConditionVariable(&data_);
  }

  // Worker: the body ended (err null) or failed; nothing more will come.
  void Finish(base::Error err) {
    Locked locked(lock_);
    ended_ = true;
    err_ = std::move(err);
    WakeAllConditionVariable(&data_);
  }

  struct Taken {
    std::size_t bytes = 0;
    bool canceled = false;
    bool ended = false;  // nothing more: the body ended, or failed with err
    base::Error err;
  };

  // Caller: up to `size` bytes, waiting until there are some, the body has
  // ended or `ctx` is cancelled (which calls Wake()).
  Taken Take(char* buffer, std::size_t size, const base::Context& ctx) {
    ByteRing::Span filled;
    {
      Locked locked(lock_);
      while (ring_->empty() && !ended_ && !ctx.Done()) SleepConditionVariableSRW(&data_, &lock_, INFINITE, 0);
      if (ctx.Done()) return {0, true, false, nullptr};
      if (ring_->empty()) return {0, false, true, err_};
      filled = ring_->FilledSpan();
    }
    std::size_t n = std::min(size, filled.size);
    std::copy_n(filled.data, n, buffer);
    Locked locked(lock_);
    ring_->Consumed(n);
    WakeConditionVariable(&space_);
    return {n, false, false, nullptr};
  }

  // Any thread: a waiting caller looks at its context again.
  void Wake() {
    Locked locked(lock_);
    WakeAllConditionVariable(&data_);
  }

  // Caller: it takes nothing more; the worker stops at its next wait.
  void Close() {
    Locked locked(lock_);
    closed_ = true;
    if (!span_lent_) ring_.reset();
    WakeAllConditionVariable(&space_);
  }

 private:
  class Locked {
   public:
    explicit Locked(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Locked() { ReleaseSRWLockExclusive(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    SRWLOCK& lock_;
  };

  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE data_ = CONDITION_VARIABLE_INIT;
  CONDITION_VARIABLE space_ = CONDITION_VARIABLE_INIT;
  std::unique_ptr<ByteRing> ring_;  // null once the caller has gone and no span is lent
  bool span_lent_ = false;
  bool ended_ = false;
  base::Error err_;
  bool closed_ = false;
};

// Reads the body into `pipe` until it ends, fails or the caller goes; runs
// on the worker. Asks what is available before each read: Wine's
// WinHttpReadData waits for a full buffer, which would hold back bytes that
// have arrived. The wait for the network happens in that question, before a
// span of the ring is taken, so a stalled connection holds none.
void PumpBody(HINTERNET request, BodyPipe& pipe) {
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return pipe.Finish(LastError());
    if (available == 0) return pipe.Finish(nullptr);
    ByteRing::Span space = pipe.WaitForSpace();
    if (space.size == 0) return;
    auto wanted = static_cast<DWORD>(std::min<std::size_t>(available, space.size));
    DWORD read = 0;
    bool ok = WinHttpReadData(request, space.data, wanted, &read);
    DWORD code = ok ? 0 : GetLastError();
    pipe.Commit(ok ? read : 0);
    if (!ok) return pipe.Finish(WinHttpError(code));
    if (read == 0) return pipe.Finish(nullptr);
  }
}

// "HTTP/1.1 200 OK\r\nName: value\r\n..." without the status line.
HeaderMap ParseRawHeaders(const std::wstring& raw) {
  HeaderMap headers;
  std::string text = base::Narrow(raw);
  std::size_t pos = text.find("\r\n");
  while (pos != std::string::npos && pos + 2 < text.size()) {
    std::size_t start = pos + 2;
    pos = text.find("\r\n", start);
    std::string_view line(text.data() + start, (pos == std::string::npos ? text.size() : pos) - start);
    AddHeaderLine(headers, line);
  }
  return headers;
}

class WinHttpResponse final : public Response {
 public:
  WinHttpResponse(base::ContextPtr ctx, std::unique_ptr<RequestWorker> worker, std::shared_ptr<Exchange> exchange)
      : ctx_(std::move(ctx)), worker_(std::move(worker)), exchange_(std::move(exchange)),
        status_(static_cast<int>(exchange_->status)), headers_(ParseRawHeaders(exchange_->raw_headers)),
        content_length_(DeclaredLength(headers_)), pipe_(std::make_shared<BodyPipe>(kReadAheadBytes)),
        wake_on_cancel_(ctx_->OnCancel([pipe = pipe_] { pipe->Wake(); })) {}

  ~WinHttpResponse() override {
    wake_on_cancel_.Reset();
    pipe_->Close();
    // A worker whose body has ended is about to be idle: give it a moment,
    // so that its thread is joined rather than still ending when the
    // process exits. One that is still reading (cancelled, or given up
    // early) is not waited for.
    if (body_ended_) worker_->WaitIdle(kEndingJobGrace);
  }

  int StatusCode() const override { return status_; }
  std::int64_t ContentLength() const override { return content_length_; }

  std::optional<std::string> Header(const std::string& name) const override {
    return FindHeader(headers_, name);
  }

  ReadResult Read(char* buffer, std::size_t size) override {
    if (ctx_->Done()) return {0, CanceledError()};
    if (size == 0 || finished_) return {};
    if (!pumping_) {
      // The worker keeps the handles alive for as long as it reads.
      if (!worker_->Post([exchange = exchange_, pipe = pipe_] { PumpBody(exchange->request.get(), *pipe); })) {
        return {0, base::NewError("the request's worker is still busy")};
      }
      pumping_ = true;
    }
    BodyPipe::Taken taken = pipe_->Take(buffer, size, *ctx_);
    if (taken.canceled) return {0, CanceledError()};
    if (taken.ended) {
      body_ended_ = true;
      if (taken.err) return {0, taken.err};
      finished_ = true;
      return {0, ShortBodyError()};
    }
    received_ += static_cast<std::int64_t>(taken.bytes);
    return {taken.bytes, nullptr};
  }

 private:
  // WinHTTP reports a connection that ends early as a normal end of body;
  // against a declared length that is a failure.
  base::Error ShortBodyError() const {
    if (content_length_ < 0 || received_ >= content_length_) return nullptr;
    return base::NewError("connection closed before the end of the body: got " + std::to_string(received_) +
                          " of " + std::to_string(content_length_) + " bytes");
  }

  base::ContextPtr ctx_;
  std::unique_ptr<RequestWorker> worker_;
  std::shared_ptr<Exchange> exchange_;
  int status_;
  HeaderMap headers_;
  std::int64_t content_length_;
  std::shared_ptr<BodyPipe> pipe_;
  base::Context::Registration wake_on_cancel_;
  bool pumping_ = false;
  std::int64_t received_ = 0;
  bool finished_ = false;
  bool body_ended_ = false;
};

std::wstring HeaderBlock(const Request& request) {
  std::string block;
  for (const auto& [name, value] : request.headers) block += name + ": " + value + "\r\n";
  return base::Widen(block);
}

// The request on one route, on a worker of its own: sent once, and again on
// the same handles when the route walk answers the proxy's challenge.
class WinHttpExchange final : public RouteExchange {
 public:
  WinHttpExchange(base::ContextPtr ctx, const ClientOptions& options, const Request& request, const Url& url,
                  std::optional<Proxy> proxy)
      : ctx_(std::move(ctx)), options_(options), method_(request.method), url_(url), proxy_(std::move(proxy)) {
    exchange_->headers = HeaderBlock(request);
    exchange_->has_body = request.body.has_value();
    exchange_->body = request.body.value_or("");
    if (proxy_) {
      exchange_->proxy_user = base::Widen(proxy_->username);
      exchange_->proxy_password = base::Widen(proxy_->password);
    }
  }

  RouteResult Send(ChallengeAnswer answer) override {
    if (!worker_) {
      base::Error worker_err;
      worker_ = RequestWorker::Start(worker_err);
      if (!worker_) return RouteResult::Failed(worker_err);
    }
    if (!worker_->Run(ctx_, Job(answer))) return RouteResult::Failed(CanceledError());
    if (exchange_->err) return RouteResult::Failed(exchange_->err, exchange_->not_connected);
    if (exchange_->challenged) return RouteResult::Challenged(OfferedChallenge());
    return RouteResult::Answered(std::make_unique<WinHttpResponse>(ctx_, std::move(worker_), std::move(exchange_)));
  }

 private:
  // The worker's job; it owns what it touches, since it may run on alone.
  std::function<void()> Job(ChallengeAnswer answer) const {
    if (answer == ChallengeAnswer::kNone) {
      return [exchange = exchange_, url = url_, method = method_, proxy = proxy_, options = options_] {
        exchange->err = StartExchange(*exchange, url, method, proxy, options);
      };
    }
    return [exchange = exchange_, answer, https = url_.scheme == "https"] {
      exchange->err = AnswerProxy(*exchange, answer, https);
    };
  }

  Challenge OfferedChallenge() const {
    Challenge challenge;
    challenge.status = static_cast<int>(exchange_->status);
    challenge.basic_offered = (exchange_->offered_schemes & WINHTTP_AUTH_SCHEME_BASIC) != 0;
    challenge.negotiate_or_ntlm_offered =
        (exchange_->offered_schemes & (WINHTTP_AUTH_SCHEME_NEGOTIATE | WINHTTP_AUTH_SCHEME_NTLM)) != 0;
    return challenge;
  }

  base::ContextPtr ctx_;
  const ClientOptions options_;
  const std::string method_;
  const Url url_;
  const std::optional<Proxy> proxy_;
  std::shared_ptr<Exchange> exchange_ = std::make_shared<Exchange>();
  std::unique_ptr<RequestWorker> worker_;
};

class WinHttpBackend final : public Backend {
 public:
  explicit WinHttpBackend(const ClientOptions& options) : options_(options) {}

  std::unique_ptr<RouteExchange> Open(const base::ContextPtr& ctx, const Request& request, const Url& url,
                                      const Route& route) override {
    return std::make_unique<WinHttpExchange>(ctx, options_, request, url, route.proxy);
  }

 private:
  ClientOptions options_;
};

}  // namespace

std::unique_ptr<Backend> NewBackend(const ClientOptions& options) {
  return std::make_unique<WinHttpBackend>(options);
}

}  // namespace net
