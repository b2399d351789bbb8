// libcurl backend. Each request runs on its own easy handle inside its own
// multi handle. Send() drives it on the calling thread until the final
// response's headers are in. From the first Read() on, a thread of the
// response's own drives it and reads the body ahead into a small bounded
// ring, so receiving and decrypting overlap what the caller does with the
// bytes; when the ring is full the transfer is paused, so memory does not
// grow with the body. Cancellation wakes the poll and the reader from the
// cancelling thread.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/strings.h"
#include "net/backend.h"
#include "net/byte_ring.h"
#include "net/curl_options_posix.h"
#include "net/headers.h"
#include "net/http_client.h"
#include "net/proxy/proxied_answer.h"
#include "net/url.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes read ahead of the caller at most; the transfer pauses when the
// next piece does not fit. libcurl hands over at most 16 KiB at a time.
constexpr std::size_t kReadAheadBytes = 256 * 1024;
// Longest single poll; cancellation and timeouts wake it earlier.
constexpr std::chrono::milliseconds kPollSlice{1000};

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Getenv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

base::Error CanceledError() { return base::Wrapf("request aborted", base::Canceled()); }

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Wakes a poll on the multi handle from the cancelling thread. The transfer
// detaches it before the handle goes away, because a cancellation that is
// already under way may still call Wake() after the registration is gone.
class Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void Wake() {
    std::lock_guard<std::mutex> lock(mu_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mu_);
    multi_ = nullptr;
  }

 private:
  std::mutex mu_;
  CURLM* multi_;
};

// The body bytes between the thread that drives the transfer and the
// reader, and how the body ended. Shared with the cancellation callback,
// which may still run after the transfer is gone.
class BodyPipe {
 public:
  struct Taken {
    std::size_t bytes = 0;
    bool canceled = false;
    bool ended = false;  // nothing more: the body ended, or failed with err
    base::Error err;
  };

  // Driving thread: stores the whole piece, or nothing when it does not fit.
  bool Put(const char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ring_.capacity() - ring_.filled() < size) return false;
    while (size > 0) {  // at most two spans: up to the end of the ring, then from its front
      ByteRing::Span span = ring_.FreeSpan();
      std::size_t n = std::min(size, span.size);
      std::memcpy(span.data, data, n);
      ring_.Produced(n);
      data += n;
      size -= n;
    }
    cv_.notify_all();
    return true;
  }

  // Driving thread: waits until `size` bytes fit or `stop` is set. True
  // when they fit.
  bool WaitForRoom(std::size_t size, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ring_.capacity() - ring_.filled() >= size || stop; });
    return !stop;
  }

  // Driving thread: the body ended (err null) or failed.
  void Finish(base::Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    err_ = std::move(err);
    cv_.notify_all();
  }

  // Reader: up to `size` bytes, waiting until there are some, the body has
  // ended or `ctx` is cancelled (which calls Wake()).
  Taken Take(char* buffer, std::size_t size, const base::Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !ring_.empty() || ended_ || ctx.Done(); });
    if (ctx.Done()) return {0, true, false, nullptr};
    if (ring_.empty()) return {0, false, true, err_};
    ByteRing::Span filled = ring_.FilledSpan();
    lock.unlock();
    // The driving thread writes only outside the filled span.
    std::size_t n = std::min(size, filled.size);
    std::memcpy(buffer, filled.data, n);
    lock.lock();
    ring_.Consumed(n);
    cv_.notify_all();
    return {n, false, false, nullptr};
  }

  // Any thread: the waiting threads look at their conditions again.
  void Wake() {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  ByteRing ring_{kReadAheadBytes};
  bool ended_ = false;
  base::Error err_;
};

class Transfer {
 public:
  // Through `proxy` when there is one (else direct). With
  // `send_proxy_credentials`, the proxy URL's user and password go to the
  // proxy with the request (after the proxy asked for them).
  Transfer(base::ContextPtr ctx, const ClientOptions& options, std::optional<Proxy> proxy,
           bool send_proxy_credentials)
      : ctx_(std::move(ctx)), options_(options), send_proxy_credentials_(send_proxy_credentials),
        proxy_(std::move(proxy)) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  base::Error Start(const Request& request);
  base::Error WaitForHeaders();
  ReadResult Read(char* buffer, std::size_t size);

  int status() const { return status_; }
  bool proxied() const { return proxied_; }
  std::int64_t content_length() const { return content_length_; }
  std::optional<std::string> Header(const std::string& name) const;
  // After WaitForHeaders() failed: the proxy's 407 with the schemes it
  // offers, or nothing when it did not ask.
  std::optional<Challenge> ProxyChallenge() const;
  // After WaitForHeaders() failed: nothing reached a server.
  bool NotConnected() const;

 private:
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static int OnConnected(void* self, char*, char*, int, int);

  base::Error Configure(const Request& request, const Url& url);
  base::Error ConfigureMethod(const Request& request, CurlOptions& options);
  base::Error ConfigureProxy(CurlOptions& options);
  void ConfigureTrust(CurlOptions& options);
  base::Error ConfigureHeaders(const Request& request, CurlOptions& options);
  void HandleHeaderLine(std::string_view line);
  void EndOfHeaders();
  void MarkFinal();
  std::size_t HandleBody(const char* data, std::size_t size);
  base::Error DriveUntil(bool (Transfer::*ready)() const);
  void PumpBody();
  void StopPump();
  void CollectFinished();
  base::Error IdleError() const;
  base::Error ProxyFailure();
  base::Error FailureError(CURLcode code) const;

  bool HeadersFinal() const { return headers_final_; }
  bool PausedOrStopping() const { return stashed_ > 0 || stop_pump_; }

  base::ContextPtr ctx_;
  ClientOptions options_;
  const bool send_proxy_credentials_;
  const std::optional<Proxy> proxy_;  // the route's proxy, when there is one
  bool proxy_challenged_ = false;  // the proxy answered 407
  std::string url_;
  bool https_ = false;
  std::string body_;
  std::string proxy_url_, proxy_user_, proxy_password_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  MultiHandle multi_;
  EasyHandle easy_;
  HeaderList header_list_;
  std::shared_ptr<Waker> waker_;
  base::Context::Registration cancel_registration_;

  // The response being received: the first header line of each block is
  // its status line, whatever it holds; the status itself is libcurl's.
  bool at_status_line_ = true;
  HeaderMap current_headers_;
  bool proxied_ = false;

  bool headers_final_ = false;
  int status_ = 0;
  std::int64_t content_length_ = -1;
  HeaderMap headers_;

  std::shared_ptr<BodyPipe> pipe_ = std::make_shared<BodyPipe>();
  // Size of the piece libcurl holds while the transfer is paused for room;
  // 0 when it is not paused. Touched only by the thread driving the transfer.
  std::size_t stashed_ = 0;
  std::thread pump_;  // drives the transfer from the first Read() on
  std::atomic<bool> stop_pump_{false};
  base::Context::Registration pipe_wake_;

  bool connected_ = false;
  Clock::time_point last_progress_;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
};

Transfer::~Transfer() {
  StopPump();
  pipe_wake_.Reset();
  cancel_registration_.Reset();
  if (waker_) waker_->Detach();
  if (multi_ && easy_) curl_multi_remove_handle(multi_.get(), easy_.get());
}

base::Error Transfer::Start(const Request& request) {
  std::optional<Url> url = ParseUrl(request.url);
  if (!url) return InvalidUrlError(request.url);
  InitCurlOnce();
  if (base::Error err = CheckCurlVersion(curl_version_info(CURLVERSION_NOW)->version_num)) return err;
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) return base::NewError("could not create a transfer");
  if (base::Error err = Configure(request, *url)) return err;
  if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
    return base::NewError("could not start the transfer");
  }
  waker_ = std::make_shared<Waker>(multi_.get());
  cancel_registration_ = ctx_->OnCancel([waker = waker_] { waker->Wake(); });
  return nullptr;
}

base::Error Transfer::Configure(const Request& request, const Url& url) {
  // libcurl gets the URL as this client's parser read it, without user
  // information: it must neither read it differently nor send credentials.
  url_ = url.Spec();
  https_ = url.scheme == "https";
  CurlOptions options(easy_.get());
  options.Set(CURLOPT_URL, url_.c_str())
      .Set(CURLOPT_ERRORBUFFER, error_buffer_)
      .Set(CURLOPT_NOSIGNAL, 1L)
      // A cancelled transfer does not wait for a name lookup in progress:
      // the resolver's thread is left to end on its own.
      .Set(CURLOPT_QUICK_EXIT, 1L)
      .Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      // Nothing older than TLS 1.2, whatever the system's TLS library allows.
      .Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
      // Redirects are followed by the portable client, one hop per transfer.
      .Set(CURLOPT_FOLLOWLOCATION, 0L)
      .Set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader)
      .Set(CURLOPT_HEADERDATA, this)
      .Set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody)
      .Set(CURLOPT_WRITEDATA, this)
      .Set(CURLOPT_PREREQFUNCTION, &Transfer::OnConnected)
      .Set(CURLOPT_PREREQDATA, this);
  if (options_.connect_timeout.count() > 0) {
    options.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  }
  if (base::Error err = ConfigureMethod(request, options)) return err;
  ConfigureTrust(options);
  if (base::Error err = ConfigureProxy(options)) return err;
  return ConfigureHeaders(request, options);
}

base::Error Transfer::ConfigureMethod(const Request& request, CurlOptions& options) {
  if (request.method == "GET" && !request.body) {
    options.Set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    options.Set(CURLOPT_NOBODY, 1L);
  } else {
    body_ = request.body.value_or("");
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()))
        .Set(CURLOPT_POSTFIELDS, body_.data());
    if (request.method != "POST") options.Set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return options.err();
}

// libcurl does not look at these variables itself.
void Transfer::ConfigureTrust(CurlOptions& options) {
  if (std::optional<std::string> file = Getenv("SSL_CERT_FILE")) options.Set(CURLOPT_CAINFO, file->c_str());
  if (std::optional<std::string> dir = Getenv("SSL_CERT_DIR")) options.Set(CURLOPT_CAPATH, dir->c_str());
}

base::Error Transfer::ConfigureProxy(CurlOptions& options) {
  // The route is chosen above the backend; libcurl must not consult the
  // environment.
  options.Set(CURLOPT_NOPROXY, "");
  if (!proxy_) {
    options.Set(CURLOPT_PROXY, "");
    return options.err();
  }
  const Proxy& proxy = *proxy_;
  proxied_ = true;
  proxy_url_ = "http://" + proxy.HostPort();
  options.Set(CURLOPT_PROXY, proxy_url_.c_str()).Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl is never left to answer a 407 itself: with credentials set it
  // would send them up front (Basic), or take an origin's 407 inside the
  // tunnel for the proxy's. The route walk asks again with them once the
  // proxy asked.
  if (send_proxy_credentials_ && (!proxy.username.empty() || !proxy.password.empty())) {
    proxy_user_ = proxy.username;
    proxy_password_ = proxy.password;
    options.Set(CURLOPT_PROXYUSERNAME, proxy_user_.c_str())
        .Set(CURLOPT_PROXYPASSWORD, proxy_password_.c_str())
        .Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  return options.err();
}

// Sends the caller's headers and nothing else that libcurl would add on its
// own (Expect, Accept, a form Content-Type).
base::Error Transfer::ConfigureHeaders(const Request& request, CurlOptions& options) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  };
  bool ok = true;
  std::map<std::string, bool> given;
  for (const auto& [name, value] : request.headers) {
    given[base::AsciiLower(name)] = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* implicit : {"Expect", "Accept", "Content-Type"}) {
    if (!given.count(base::AsciiLower(implicit))) ok = ok && append(std::string(implicit) + ":");
  }
  header_list_.reset(list);
  if (!ok) return base::NewError("could not build the request headers");
  return options.Set(CURLOPT_HTTPHEADER, list).err();
}

int Transfer::OnConnected(void* self, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(self);
  transfer->connected_ = true;
  transfer->last_progress_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t Transfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  static_cast<Transfer*>(self)->HandleHeaderLine(std::string_view(data, size * count));
  return size * count;
}

void Transfer::HandleHeaderLine(std::string_view line) {
  last_progress_ = Clock::now();
  if (at_status_line_) {
    // "HTTP/1.1 200 OK": a new response begins.
    at_status_line_ = false;
    current_headers_.clear();
    return;
  }
  line = base::TrimAsciiSpace(line);
  if (line.empty()) {
    at_status_line_ = true;
    EndOfHeaders();
    return;
  }
  AddHeaderLine(current_headers_, line);
}

// Interim answers (1xx) are not the response the caller gets.
void Transfer::EndOfHeaders() {
  // Trailers after the body are not the response's headers (which the
  // reader may be looking at meanwhile).
  if (headers_final_) return;
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return;
  MarkFinal();
}

void Transfer::MarkFinal() {
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  headers_final_ = true;
  status_ = static_cast<int>(status);
  headers_ = current_headers_;
  content_length_ = DeclaredLength(headers_);
}

std::size_t Transfer::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->HandleBody(data, size * count);
}

std::size_t Transfer::HandleBody(const char* data, std::size_t size) {
  last_progress_ = Clock::now();
  if (!headers_final_) return size;  // nothing comes before the final headers; kept as a guard
  if (!pipe_->Put(data, size)) {
    // libcurl keeps the piece and hands it over again once unpaused.
    stashed_ = size;
    return CURL_WRITEFUNC_PAUSE;
  }
  return size;
}

void Transfer::CollectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    finished_ = true;
    result_ = msg->data.result;
  }
  // A transfer that ended without a blank line after its headers.
  if (finished_ && result_ == CURLE_OK && !headers_final_) MarkFinal();
}

base::Error Transfer::DriveUntil(bool (Transfer::*ready)() const) {
  last_progress_ = Clock::now();
  while (true) {
    if (ctx_->Done()) return CanceledError();
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_.get(), &running);
    if (code != CURLM_OK) return base::NewError(std::string("transfer failed: ") + curl_multi_strerror(code));
    CollectFinished();
    if ((this->*ready)() || finished_) return nullptr;

    auto wait = kPollSlice;
    if (connected_ && options_.idle_timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          last_progress_ + options_.idle_timeout - Clock::now());
      if (left.count() <= 0) return IdleError();
      wait = std::min(wait, left + std::chrono::milliseconds(1));
    }
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
}

base::Error Transfer::IdleError() const {
  return base::NewError("timed out: no data received for " + std::to_string(options_.idle_timeout.count()) +
                        " ms");
}

base::Error Transfer::FailureError(CURLcode code) const {
  std::string detail = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return base::NewError("could not resolve host: " + detail);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return base::NewError("could not resolve proxy: " + detail);
    case CURLE_COULDNT_CONNECT:
      return base::NewError("could not connect: " + detail);
    case CURLE_OPERATION_TIMEDOUT:
      return base::NewError("timed out: " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
      return base::NewError("TLS certificate verification failed: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return base::NewError("TLS handshake failed: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return base::NewError("unsupported protocol: " + detail);
    case CURLE_PARTIAL_FILE:
      return base::NewError("connection closed before the end of the body: " + detail);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return base::NewError("connection failed: " + detail);
    default:
      return base::NewError("transfer failed: " + detail);
  }
}

base::Error Transfer::WaitForHeaders() {
  if (base::Error err = DriveUntil(&Transfer::HeadersFinal)) return err;
  if (base::Error err = ProxyFailure()) return err;
  if (headers_final_) return nullptr;
  return FailureError(result_);
}

// What the proxy said, when the request did not get past it. For https,
// libcurl ends the transfer when the CONNECT fails, and any response
// headers come over TLS with the origin; for plain http a 407 is the proxy's.
base::Error Transfer::ProxyFailure() {
  if (!proxied_) return nullptr;
  long connect_code = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connect_code);
  ProxiedAnswerFacts facts{https_, true, status_};
  if (https_ && connect_code != 0 && connect_code != 200) {
    facts = {https_, false, static_cast<int>(connect_code)};
  } else if (!headers_final_) {
    return nullptr;  // no answer at all: a connection failure, reported as such
  }
  switch (ClassifyProxiedAnswer(facts)) {
    case ProxiedAnswerSource::kProxyChallenge:
      proxy_challenged_ = true;
      return ProxyAuthenticationError();
    case ProxiedAnswerSource::kProxyRefusal:
      return NewProxyRefusedTunnelError(facts.status);
    case ProxiedAnswerSource::kOrigin:
      break;
  }
  return nullptr;
}

// Runs on pump_: drives the transfer until the body ends, fails, the
// context is cancelled or the response goes; pauses while the ring is full.
void Transfer::PumpBody() {
  for (;;) {
    if (stashed_ > 0) {
      if (!pipe_->WaitForRoom(stashed_, stop_pump_)) return;
      stashed_ = 0;
      // Waiting for the reader is not the network's idleness.
      last_progress_ = Clock::now();
      // Hands the held piece over through HandleBody (which may pause again).
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      continue;
    }
    if (finished_) break;
    if (stop_pump_) return;
    if (base::Error err = DriveUntil(&Transfer::PausedOrStopping)) return pipe_->Finish(err);
  }
  pipe_->Finish(result_ == CURLE_OK ? nullptr : FailureError(result_));
}

void Transfer::StopPump() {
  if (!pump_.joinable()) return;
  stop_pump_ = true;
  pipe_->Wake();
  if (waker_) waker_->Wake();
  pump_.join();
}

ReadResult Transfer::Read(char* buffer, std::size_t size) {
  if (ctx_->Done()) return {0, CanceledError()};
  if (size == 0) return {};
  if (!pump_.joinable()) {
    pipe_wake_ = ctx_->OnCancel([pipe = pipe_] { pipe->Wake(); });
    // From here on only pump_ touches the handles, until StopPump().
    try {
      pump_ = std::thread([this] { PumpBody(); });
    } catch (const std::system_error& e) {
      pipe_wake_.Reset();
      return {0, base::NewError(std::string("could not start a thread for the transfer: ") + e.what())};
    }
  }
  BodyPipe::Taken taken = pipe_->Take(buffer, size, *ctx_);
  if (taken.canceled) return {0, CanceledError()};
  return {taken.bytes, taken.err};
}

// libcurl here answers no scheme with the logged-on user's credentials: only
// Basic counts as offered.
std::optional<Challenge> Transfer::ProxyChallenge() const {
  if (!proxy_challenged_ || !proxy_) return std::nullopt;
  long offered = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_PROXYAUTH_AVAIL, &offered);
  Challenge challenge;
  challenge.status = 407;
  challenge.basic_offered = (offered & CURLAUTH_BASIC) != 0;
  return challenge;
}

bool Transfer::NotConnected() const {
  if (headers_final_ || !finished_) return false;
  return result_ == CURLE_COULDNT_CONNECT || result_ == CURLE_COULDNT_RESOLVE_PROXY ||
         result_ == CURLE_COULDNT_RESOLVE_HOST;
}

std::optional<std::string> Transfer::Header(const std::string& name) const {
  return FindHeader(headers_, name);
}

class CurlResponse final : public Response {
 public:
  explicit CurlResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  int StatusCode() const override { return transfer_->status(); }
  std::int64_t ContentLength() const override { return transfer_->content_length(); }
  std::optional<std::string> Header(const std::string& name) const override { return transfer_->Header(name); }
  ReadResult Read(char* buffer, std::size_t size) override { return transfer_->Read(buffer, size); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

// The request on one route: a transfer, and a new one with the proxy URL's
// credentials when the route walk answers the proxy's challenge with them.
class CurlExchange final : public RouteExchange {
 public:
  CurlExchange(base::ContextPtr ctx, const ClientOptions& options, const Request& request,
               std::optional<Proxy> proxy)
      : ctx_(std::move(ctx)), options_(options), request_(request), proxy_(std::move(proxy)) {}

  RouteResult Send(ChallengeAnswer answer) override {
    auto transfer = std::make_unique<Transfer>(ctx_, options_, proxy_, answer == ChallengeAnswer::kBasicFromProxyUrl);
    base::Error err = transfer->Start(request_);
    if (!err) err = transfer->WaitForHeaders();
    if (!err) return RouteResult::Answered(std::make_unique<CurlResponse>(std::move(transfer)));
    if (std::optional<Challenge> challenge = transfer->ProxyChallenge()) return RouteResult::Challenged(*challenge);
    return RouteResult::Failed(err, transfer->NotConnected());
  }

 private:
  base::ContextPtr ctx_;
  const ClientOptions options_;
  const Request& request_;
  std::optional<Proxy> proxy_;
};

class CurlBackend final : public Backend {
 public:
  explicit CurlBackend(const ClientOptions& options) : options_(options) {}

  std::unique_ptr<RouteExchange> Open(const base::ContextPtr& ctx, const Request& request, const Url&,
                                      const Route& route) override {
    return std::make_unique<CurlExchange>(ctx, options_, request, route.proxy);
  }

 private:
  ClientOptions options_;
};

}  // namespace

std::unique_ptr<Backend> NewBackend(const ClientOptions& options) {
  return std::make_unique<CurlBackend>(options);
}

}  // namespace net
