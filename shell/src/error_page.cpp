/*
 * Builds the HTML of the shell's error page. The heading and detail are chosen by the kind of
 * trouble and name the failed address's host. They are escaped into a fixed template that ends in
 * a Retry link.
 */
#include "error_page.hpp"

#include "shell/url.hpp"

namespace shell {
namespace {

struct Wording {
  std::string heading;
  std::string detail;
};

Wording wording(PageTrouble trouble, const std::string& host) {
  // An address without a readable host is named the server, as in Cannot find the server.
  const std::string server = host.empty() ? "the server" : host;
  switch (trouble) {
    case PageTrouble::Offline:
      return {"No network connection", "This computer is not connected to a network."};
    case PageTrouble::HostNotFound:
      return {"Cannot find " + server, "Its name could not be looked up. The network may be down."};
    case PageTrouble::Refused:
      return {"Cannot connect to " + server,
              "It refused the connection. It may be down or restarting."};
    case PageTrouble::TimedOut:
      return {"No answer from " + server, "It did not answer in time."};
    case PageTrouble::Network:
      return {"Cannot reach " + server, "The connection failed."};
    case PageTrouble::Insecure:
      return {"The connection is not secure",
              "The identity of " + server +
                  " could not be verified, so the page was not opened. Check the network you "
                  "are on, then retry."};
    case PageTrouble::KeepsEnding:
      return {"The page stopped working", "It ended several times in a row."};
  }
  // Reached only by a value outside the listed troubles; it reads like the Network case.
  return {"Cannot reach " + server, "The connection failed."};
}

}  // namespace

// Example: a<b & "c" becomes a&lt;b &amp; &quot;c&quot;. Only these five characters change; other
// bytes, non-ASCII ones included, are copied.
std::string escape_html(std::string_view text) {
  std::string out;
  // The reserve covers unchanged text; each reference grows the string past it.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string error_page_html(std::string_view title, PageTrouble trouble,
                            std::string_view failed_address, bool retries_by_itself) {
  std::string host;
  // When the address cannot be parsed, host stays empty and the wording uses the server.
  if (auto url = parse_url(failed_address)) host = url->host;
  const Wording words = wording(trouble, host);
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      // Nothing is fetched and nothing runs: the page is its own text and style.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">"
      "<title>" +
      escape_html(title) +
      "</title><style>"
      "body{font-family:system-ui,sans-serif;color:#222;background:#f6f6f6;margin:0;"
      "display:flex;align-items:center;justify-content:center;min-height:100vh}"
      "main{max-width:32em;padding:2em;text-align:center}"
      "h1{font-size:1.4em;font-weight:600;margin:0 0 .6em}p{margin:0 0 1.2em;line-height:1.4}"
      "a.retry{display:inline-block;padding:.5em 1.6em;border-radius:6px;background:#2d6cdf;"
      "color:#fff;text-decoration:none;font-weight:600}"
      "</style></head><body><main>"
      "<h1>" +
      escape_html(words.heading) + "</h1><p>" + escape_html(words.detail) + "</p>";
  // Set when the page is tried again without the user; the title is escaped here too.
  if (retries_by_itself) {
    html += "<p>" + escape_html(title) +
            " tries again by itself, and at once when the network is back.</p>";
  }
  // Retry is a plain link, so pressing it works without script, which the policy in the head
  // forbids.
  html += "<a class=\"retry\" id=\"retry\" href=\"" + std::string(kRetryAddress) +
          "\">Retry</a></main></body></html>";
  return html;
}

}  // namespace shell
