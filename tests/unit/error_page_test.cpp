// The shell's error page: what it says for each trouble, that nothing it shows is taken as HTML,
// and its Retry control.
#include "error_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::PageTrouble;

TEST(ErrorPage, SaysWhatFailedInPlainWordsWithTheHostOfTheFailedAddress) {
  struct Case {
    PageTrouble trouble;
    const char* heading;
    bool retries_by_itself;
  };
  const Case cases[] = {
      {PageTrouble::Offline, "<h1>No network connection</h1>", true},
      {PageTrouble::HostNotFound, "<h1>Cannot find app.example</h1>", true},
      {PageTrouble::Refused, "<h1>Cannot connect to app.example</h1>", true},
      {PageTrouble::TimedOut, "<h1>No answer from app.example</h1>", true},
      {PageTrouble::Network, "<h1>Cannot reach app.example</h1>", true},
      {PageTrouble::Insecure, "<h1>The connection is not secure</h1>", false},
      {PageTrouble::KeepsEnding, "<h1>The page stopped working</h1>", false},
  };
  for (const Case& c : cases) {
    const std::string html = shell::error_page_html(
        "Tarvok", c.trouble, "https://app.example/meeting?id=1", c.retries_by_itself);
    SCOPED_TRACE(html);
    EXPECT_NE(html.find("<title>Tarvok</title>"), std::string::npos);
    EXPECT_NE(html.find(c.heading), std::string::npos);
    EXPECT_NE(html.find("href=\"keel-error://localhost/retry\">Retry</a>"), std::string::npos);
    EXPECT_EQ(html.find("tries again by itself") != std::string::npos, c.retries_by_itself);
    // No way on past an untrusted server.
    EXPECT_EQ(html.find("<a "), html.rfind("<a "));
    // Nothing runs and nothing is fetched.
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
  }
}

TEST(ErrorPage, NothingItShowsIsReadAsHtml) {
  EXPECT_EQ(shell::escape_html(R"(<a href="x">&'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  const std::string html = shell::error_page_html("<img src=x onerror=alert(1)>",
                                                  PageTrouble::Network, "https://h<i>st/", true);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  // An address that is no URL names no host.
  EXPECT_NE(shell::error_page_html("T", PageTrouble::Refused, "not a url", true)
                .find("<h1>Cannot connect to the server</h1>"),
            std::string::npos);
}

}  // namespace
