// The HTTP client on libcurl: https only (unless asked otherwise), certificate and host name
// checks always on.
#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "http_client.hpp"
#include "http_client_testing.hpp"

namespace shell {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// State shared by the header, body and progress callbacks through curl's user pointer. It lives on
// get()'s stack for the duration of one curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const HttpReceiver* receiver = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  HttpHead head;
  bool head_given = false;
  std::uint64_t received = 0;
  bool location = false;       // the answer being read names a next address
  // When set, it takes precedence over curl's own result code, which then only says that a
  // callback stopped the transfer.
  std::optional<Error> error;  // our own reason for ending the transfer

  std::string cap_text() const {
    return "the answer of " + request->url + " is larger than the limit of " +
           std::to_string(request->max_body_bytes) + " bytes";
  }

  // Called once the final answer's head is known; false ends the transfer.
  bool give_head() {
    head_given = true;
    // The status is that of the answer whose head just ended, after any redirects. A 404, for
    // example, is refused here.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (head.status < 200 || head.status > 299) {
      error =
          make_error(request->url + " answered with HTTP status " + std::to_string(head.status));
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 when the length is unknown. A known length above the cap is refused before
    // any body arrives, for example 9 MiB against the default 8 MiB.
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    if (head.content_length && *head.content_length > request->max_body_bytes) {
      error = make_error(cap_text());
      return false;
    }
    if (receiver->head) {
      if (auto r = receiver->head(head); !r) {
        error = r.error();
        return false;
      }
    }
    return true;
  }
};

// Called for each header line, across every answer in the exchange: interim answers, redirects and
// the final answer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t->location = false;
  // A case-insensitive compare of the header name; the line must also hold something after the
  // colon.
  if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9) != 0) t->location = true;
  // Only the blank line that ends a head goes on to the status checks.
  if (line != "\r\n" && line != "\n") return size * count;
  // The end of one answer's head: an interim answer, or a redirect that is followed (or refused
  // by the client), is passed over.
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return size * count;
  // A 3xx answer without Location is treated as final, and give_head refuses it as a non-2xx
  // status.
  if (status >= 300 && status <= 399 && t->location) return size * count;
  // Returning a count other than the one curl passed in makes curl abort the transfer; the reason
  // is kept in t->error.
  return t->give_head() ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->cancel->load()) return 0;
  // If the head has not been given yet, it is given at the first body bytes.
  if (!t->head_given && !t->give_head()) return 0;
  t->received += n;
  // Bytes are counted as they actually arrive, since Content-Length may be absent or wrong.
  if (t->received > t->request->max_body_bytes) {
    t->error = make_error(t->cap_text());
    return 0;
  }
  if (t->receiver->chunk) {
    if (auto r = t->receiver->chunk({reinterpret_cast<const std::uint8_t*>(data), n}); !r) {
      t->error = r.error();
      return 0;
    }
  }
  return n;
}

// A nonzero return aborts the transfer. With NOPROGRESS set to 0, this also runs while no data
// flows, so a cancel is seen during a stall.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::string ca_file) : ca_file_(std::move(ca_file)) {
    static std::once_flag once;
    // Runs once per process, however many clients are constructed.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpHead> get(const HttpRequest& request, const HttpReceiver& receiver,
                       const std::atomic<bool>& cancel) override {
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return make_error("the HTTP client could not start");
    CURL* c = curl.get();
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      // Refusing line breaks keeps a header value from adding further header lines.
      if (line.find_first_of("\r\n") != std::string::npos) {
        return make_error("a request header holds a line break");
      }
      // On success, append returns the list's head. The old pointer is released and the returned
      // one adopted, so the list has a single owner; on failure the old list stays owned and is
      // freed.
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return make_error("out of memory for request headers");
      (void)headers.release();
      headers.reset(grown);
    }

    Transfer t;
    t.curl = c;
    t.request = &request;
    t.receiver = &receiver;
    t.cancel = &cancel;
    char message[CURL_ERROR_SIZE] = {};
    // The same list governs redirects, so an https address cannot be redirected to plain http
    // unless allow_http is set.
    const char* protocols = request.allow_http ? "http,https" : "https";

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // With NOSIGNAL, curl raises no signals for its timeouts, which matters when other threads are
    // running.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    // This lets curl refuse an over-cap body on its own too; that case is mapped to the same cap
    // text below.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    // A timeout of 0 means no limit to curl, which matches HttpRequest's "zero for none".
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Larger reads than the default: a big download then costs no more than the curl command.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);

    const CURLcode code = curl_easy_perform(c);
    // Checked before the result code, which in this case only reports the abort caused by the
    // callback.
    if (t.error) return *t.error;
    if (cancel.load()) return make_error("the transfer was cancelled");
    if (code == CURLE_FILESIZE_EXCEEDED) return make_error(t.cap_text());
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      return make_error(
          "fetching " + request.url + " was refused: " +
          (request.allow_http ? "an unsupported protocol" : "only https addresses are followed"));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return make_error("fetching " + request.url + " stalled or took too long: " + message);
    }
    if (code != CURLE_OK) {
      return make_error("fetching " + request.url +
                        " failed: " + (message[0] != '\0' ? message : curl_easy_strerror(code)));
    }
    // A 2xx answer with an empty body never reaches on_body, so the head is given here. That way
    // its status is checked and receiver->head still runs.
    if (!t.head_given && !t.give_head()) return *t.error;
    return t.head;
  }

 private:
  std::string ca_file_;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client() {
  return std::make_unique<CurlHttpClient>(std::string());
}

std::unique_ptr<HttpClient> make_http_client_trusting(std::string ca_file) {
  return std::make_unique<CurlHttpClient>(std::move(ca_file));
}

}  // namespace shell
