// The HTTP client on WinHTTP: the system's certificate store and proxy settings, https only
// (unless asked otherwise), redirects followed here so that each address is checked. Requests run
// asynchronously while the calling thread waits on their completions, so that a cancel, the
// deadline or a stall ends a transfer that the network holds up.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "private_files.hpp"
#include "shell/url.hpp"
#include "updater/http_client.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// Each wait lasts at most this long before cancel, deadline and speed are checked again.
constexpr DWORD kPoll = 200;  // ms between checks of cancel, deadline and stall
// Reads are capped at this size, which is also the buffer size used for every chunk.
constexpr std::size_t kReadSize = 256 * 1024;

// One request's completions, written by WinHTTP's callback and read by the waiting thread after
// the event. Shared by the request's owner and WinHTTP, which lets go when the handle closes:
// a closed request may still complete later (Wine ends a pending receive only at its timeout).
struct Completion {
  // Which completion came last. The waiting thread reads only Failed; the other kinds just wake
  // it.
  enum Kind { None, Sent, Headers, Data, Read, Failed };
  // The event is auto-reset, so each SetEvent wakes one wait and then clears.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // One share belongs to the request's owner and, once the callback is set, one to WinHTTP. The
  // last release deletes the object.
  std::atomic<int> owners{1};
  Kind kind = None;
  // The byte count of the last data-available or read completion.
  DWORD bytes = 0;
  DWORD error = 0;
  // Set by a secure-failure notice, which arrives before the request error, so describe can name
  // the certificate's fault.
  DWORD secure_flags = 0;

  ~Completion() { CloseHandle(event); }
  // The fields are written before SetEvent, so the woken thread sees them.
  void done(Kind k) {
    kind = k;
    SetEvent(event);
  }
  void release() {
    if (owners.fetch_sub(1) == 1) delete this;
  }
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* c = reinterpret_cast<Completion*>(context);
  // A handle without a context value gives nothing to report.
  if (c == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      c->done(Completion::Sent);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c->done(Completion::Headers);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      c->bytes = *static_cast<DWORD*>(info);
      c->done(Completion::Data);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      c->bytes = length;
      c->done(Completion::Read);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // Only recorded. The request error that follows ends the wait.
      c->secure_flags = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      c->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      c->done(Completion::Failed);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // WinHTTP's share ends when the handle closes, so a late completion still finds the object
      // alive.
      c->release();
      break;
    default:
      break;
  }
}

// Closes its handle on destruction. Copies are deleted, so each handle is closed once.
struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// A request handle with its completions.
class RequestHandle {
 public:
  // The owner's share is the count of 1 the object starts with.
  RequestHandle() : completion_(new Completion) {}
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  ~RequestHandle() {
    // The close is posted first, then the owner lets go. The object lives on until WinHTTP reports
    // the closing.
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    completion_->release();
  }
  bool open(HINTERNET connection, const std::wstring& path, bool secure) {
    h_ = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    // On failure nothing was registered, so the owner's release alone deletes the completion.
    if (h_ == nullptr) return false;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(completion_);
    const DWORD flags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    if (!WinHttpSetOption(h_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(h_, on_status, flags, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      // When this fails, no closing will be reported, so WinHTTP gets no share.
      return false;
    }
    // From here on the handle's closing is reported, and WinHTTP's hold ends with it.
    completion_->owners.fetch_add(1);
    return true;
  }
  HINTERNET get() const { return h_; }
  Completion& completion() { return *completion_; }

 private:
  HINTERNET h_ = nullptr;
  Completion* completion_;
};

std::string describe(DWORD error, DWORD secure_flags) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // A channel error without certificate flags is reported in general terms. With flags, it
      // falls through to the certificate text.
      if (secure_flags == 0) {
        return "the secure connection could not be made (the server's certificate is not "
               "accepted, or no protocol is shared)";
      }
      [[fallthrough]];
    case ERROR_WINHTTP_SECURE_FAILURE: {
      std::string text = "the server's certificate is not accepted";
      // Only the first matching flag, in this order, is named.
      if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        text += " (not issued by a trusted authority)";
      } else if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        text += " (issued for another host)";
      } else if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        text += " (expired or not yet valid)";
      } else if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
        text += " (revoked)";
      }
      return text;
    }
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the connection could not be made";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection failed";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the host name could not be resolved";
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine reports for a receive timeout
      return "the server stalled or took too long";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not valid HTTP";
    default:
      return "WinHTTP " + error_text(error);
  }
}

// The address a redirect names, resolved against the address that answered.
Result<Url> resolve_location(const Url& base, const std::string& location) {
  // An absolute address is taken as it stands.
  if (auto absolute = parse_url(location)) return absolute;
  std::string text;
  if (location.starts_with("//")) {
    text = base.scheme + ":" + location;
  } else {
    const std::string origin =
        base.scheme + "://" + base.host + (base.port ? ":" + std::to_string(*base.port) : "");
    if (location.starts_with("/")) {
      text = origin + location;
    } else if (location.starts_with("?")) {
      // Only the query is replaced: base path "/a/b.txt" with "?x" gives "/a/b.txt?x".
      text = origin + base.path + location;
    } else {
      // Relative to the base's directory: base path "/a/b.txt" with "c" gives "/a/c".
      text = origin + base.path.substr(0, base.path.rfind('/') + 1) + location;
    }
  }
  return parse_url(text);
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  // The first call only asks for the size in bytes. Without ERROR_INSUFFICIENT_BUFFER, the header
  // is treated as absent.
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // The second call sets size to the bytes written without the terminator, so the string is cut to
  // the value.
  value.resize(size / sizeof(wchar_t));
  return value;
}

class Exchange {
 public:
  Exchange(const HttpRequest& request, const HttpReceiver& receiver,
           const std::atomic<bool>& cancel)
      : request_(request), receiver_(receiver), cancel_(cancel) {
    // A timeout of zero or less means no overall deadline.
    if (request.timeout.count() > 0) deadline_ = Clock::now() + request.timeout;
    // The first speed window starts at construction.
    window_start_ = Clock::now();
  }

  Result<HttpHead> run() {
    std::string agent = "Keel";
    std::wstring headers;
    for (const auto& [name, value] : request_.headers) {
      // A CR or LF in a name or value would start another header line, so the whole request is
      // refused.
      if ((name + value).find_first_of("\r\n") != std::string::npos) {
        return make_error("a request header holds a line break");
      }
      // The user agent is given to the session, not sent as a header. The last one listed wins.
      if (_stricmp(name.c_str(), "User-Agent") == 0) {
        agent = value;
      } else {
        headers += wide_text(name + ": " + value + "\r\n");
      }
    }
    auto session = open_session(wide_text(agent));
    if (!session) return session.error();
    // The session outlives every hop, and each hop opens and closes its own connection and
    // request.
    InternetHandle owned(*session);

    auto url = parse_url(request_.url);
    if (!url) return make_error("fetching " + request_.url + " failed: " + url.message());
    // With max_redirects 0 the first redirect fails. With 2, a third redirect fails after two were
    // followed.
    for (int hops = 0;; ++hops) {
      // The scheme is checked on every hop, so a redirect to http is refused unless allow_http is
      // set.
      if (auto allowed = check_scheme(*url); !allowed) return allowed.error();
      auto answer = fetch(owned.h, *url, headers);
      if (!answer) return answer.error();
      if (!answer->next) return answer->head;
      if (hops >= request_.max_redirects) {
        return make_error("fetching " + request_.url + " failed: more than " +
                          std::to_string(request_.max_redirects) + " redirects");
      }
      url = std::move(*answer->next);
    }
  }

 private:
  struct Answer {
    HttpHead head;
    std::optional<Url> next;  // a redirect to follow
  };

  Result<void> check_scheme(const Url& url) const {
    if (url.scheme == "https" || (url.scheme == "http" && request_.allow_http)) return {};
    return make_error("fetching " + request_.url + " was refused: " +
                      (request_.allow_http ? std::string("an unsupported protocol")
                                           : "only https addresses are followed") +
                      " (" + url.href() + ")");
  }

  Result<HINTERNET> open_session(const std::wstring& agent) {
    // The system's proxy settings, automatic configuration included where the system has it.
    HINTERNET session =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // When the automatic mode is refused, the user's named proxy and bypass list are used, or the
    // default access when none is named.
    if (session == nullptr) {
      WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
      const bool named = WinHttpGetIEProxyConfigForCurrentUser(&user) && user.lpszProxy != nullptr;
      session = WinHttpOpen(
          agent.c_str(),
          named ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
          named ? user.lpszProxy : WINHTTP_NO_PROXY_NAME,
          named && user.lpszProxyBypass != nullptr ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS,
          WINHTTP_FLAG_ASYNC);
      // The strings that the proxy query returns belong to the caller and are freed with
      // GlobalFree.
      for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
        if (text != nullptr) GlobalFree(text);
      }
    }
    if (session == nullptr) {
      return make_error("the HTTP client could not start: " + error_text(GetLastError()));
    }
    const int connect = static_cast<int>(request_.connect_timeout.count());
    const int stall = static_cast<int>(std::chrono::milliseconds(request_.low_speed_time).count());
    // The connect timeout covers name resolution and connection; the stall time covers each send
    // and receive.
    WinHttpSetTimeouts(session, connect, connect, stall, stall);
    return session;
  }

  Result<Answer> fetch(HINTERNET session, const Url& url, const std::wstring& headers) {
    std::string host = url.host;
    // An IPv6 literal loses its brackets: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    const bool secure = url.scheme == "https";
    const INTERNET_PORT port =
        url.port ? *url.port : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    InternetHandle connection(WinHttpConnect(session, wide_text(host).c_str(), port, 0));
    if (connection.h == nullptr) return failed(url, GetLastError());
    // Declared after the connection, so the request is closed before its connection.
    RequestHandle request;
    const std::string target = url.path + (url.query ? "?" + *url.query : "");
    if (!request.open(connection.h, wide_text(target), secure)) return failed(url, GetLastError());
    // Redirects are followed here, each address checked.
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                          sizeof features)) {
      return failed(url, GetLastError());
    }
    Completion& c = request.completion();

    // A length of -1 tells WinHTTP that the headers end at their terminator.
    if (!WinHttpSendRequest(request.get(),
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                            0, 0, reinterpret_cast<DWORD_PTR>(&c))) {
      return failed(url, GetLastError());
    }
    // The first wait is for the send's completion, and the second, after WinHttpReceiveResponse,
    // is for the headers.
    if (auto r = wait(c, url); !r) return r.error();
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed(url, GetLastError());
    if (auto r = wait(c, url); !r) return r.error();

    Answer answer;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return failed(url, GetLastError());
    }
    answer.head.status = static_cast<long>(status);
    // Only these statuses are followed. A redirect without a Location header falls through and
    // fails as a non-2xx status.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      if (auto location = query_header(request.get(), WINHTTP_QUERY_LOCATION)) {
        auto next = resolve_location(url, utf8_text(*location));
        if (!next) {
          return make_error("fetching " + request_.url + " failed: the redirect to " +
                            utf8_text(*location) + " is not a valid address");
        }
        answer.next = std::move(*next);
        return answer;
      }
    }
    if (status < 200 || status > 299) {
      return make_error(url.href() + " answered with HTTP status " + std::to_string(status));
    }
    if (auto length = query_header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
      std::uint64_t n = 0;
      // At most 19 digits always fit in 64 bits. Anything else leaves the length unknown, and the
      // body is then capped only as it arrives.
      bool digits = !length->empty() && length->size() <= 19;
      for (wchar_t ch : *length) {
        if (ch < L'0' || ch > L'9') digits = false;
        n = n * 10 + static_cast<std::uint64_t>(ch - L'0');
      }
      if (digits) answer.head.content_length = n;
    }
    // A declared length over the limit fails before any body is read.
    if (answer.head.content_length && *answer.head.content_length > request_.max_body_bytes) {
      return cap_error();
    }
    if (receiver_.head) {
      // The receiver can reject the head before any body is read.
      if (auto r = receiver_.head(answer.head); !r) return r.error();
    }

    std::vector<std::uint8_t> buffer(kReadSize);
    std::uint64_t received = 0;
    for (;;) {
      if (!WinHttpQueryDataAvailable(request.get(), nullptr)) return failed(url, GetLastError());
      if (auto r = wait(c, url); !r) return r.error();
      // Zero bytes available marks the end of the body.
      if (c.bytes == 0) break;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(c.bytes, buffer.size()));
      if (!WinHttpReadData(request.get(), buffer.data(), want, nullptr)) {
        return failed(url, GetLastError());
      }
      if (auto r = wait(c, url); !r) return r.error();
      // A zero-byte read also ends the body.
      const DWORD got = c.bytes;
      if (got == 0) break;
      received += got;
      // Only body bytes count toward the speed window.
      window_bytes_ += got;
      // The running total enforces the limit even when no length was declared.
      if (received > request_.max_body_bytes) return cap_error();
      if (cancel_.load()) return make_error("the transfer was cancelled");
      if (receiver_.chunk) {
        if (auto r = receiver_.chunk({buffer.data(), got}); !r) return r.error();
      }
    }
    return answer;
  }

  // Waits for the request's next completion, watching cancel, the deadline and the speed.
  Result<void> wait(Completion& c, const Url& url) {
    for (;;) {
      // A timed-out wait still checks cancel, the deadline and the speed before waiting again.
      const bool completed = WaitForSingleObject(c.event, kPoll) == WAIT_OBJECT_0;
      // A failure is reported ahead of cancel or deadline, with the flags of any secure-failure
      // notice.
      if (completed && c.kind == Completion::Failed) return failed(url, c.error, c.secure_flags);
      if (cancel_.load()) return make_error("the transfer was cancelled");
      const auto now = Clock::now();
      if (deadline_ && now >= *deadline_) {
        return make_error("fetching " + url.href() + " took longer than " +
                          std::to_string(request_.timeout.count()) + " ms");
      }
      // The window's count is taken as seconds. With 1000 bytes a second over 10 s, fewer than
      // 10000 bytes in the window is a stall. Bytes come only from body reads, so waiting for the
      // headers longer than one window counts as a stall whenever the byte rate is above zero.
      if (now - window_start_ >= request_.low_speed_time) {
        const auto seconds = static_cast<std::uint64_t>(request_.low_speed_time.count());
        if (window_bytes_ < request_.low_speed_bytes * seconds) {
          return make_error("fetching " + url.href() + " stalled: less than " +
                            std::to_string(request_.low_speed_bytes) + " bytes a second for " +
                            std::to_string(seconds) + " s");
        }
        // A window that met the rate is reset rather than extended.
        window_start_ = now;
        window_bytes_ = 0;
      }
      if (completed) return {};
    }
  }

  Error failed(const Url& url, DWORD error, DWORD secure_flags = 0) const {
    // A cancelled operation is reported as the caller's cancel only when the flag is set.
    if (error == ERROR_WINHTTP_OPERATION_CANCELLED && cancel_.load()) {
      return make_error("the transfer was cancelled");
    }
    return make_error("fetching " + url.href() + " failed: " + describe(error, secure_flags));
  }

  Error cap_error() const {
    return make_error("the answer of " + request_.url + " is larger than the limit of " +
                      std::to_string(request_.max_body_bytes) + " bytes");
  }

  const HttpRequest& request_;
  const HttpReceiver& receiver_;
  const std::atomic<bool>& cancel_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
};

class WinHttpClient final : public HttpClient {
 public:
  Result<HttpHead> get(const HttpRequest& request, const HttpReceiver& receiver,
                       const std::atomic<bool>& cancel) override {
    // Each call builds its own exchange, session and handles, so calls share no state.
    return Exchange(request, receiver, cancel).run();
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() {
  return std::make_unique<WinHttpClient>();
}

}  // namespace shell
