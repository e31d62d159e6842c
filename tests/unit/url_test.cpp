#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "shell/url.hpp"

namespace {

struct Parsed {
  const char* input;
  const char* href;
  const char* origin;
};

// Each case also re-parses its own href, which must come back unchanged.
const Parsed kParsed[] = {
    // Case, default ports, empty port.
    {"https://app.tarvok.com", "https://app.tarvok.com/", "https://app.tarvok.com"},
    {"HTTPS://App.Tarvok.COM:443/a/B?X=1#F", "https://app.tarvok.com/a/B?X=1#F",
     "https://app.tarvok.com"},
    {"http://example.com:80/", "http://example.com/", "http://example.com"},
    {"http://example.com:0443/", "http://example.com:443/", "http://example.com:443"},
    {"https://example.com:80/", "https://example.com:80/", "https://example.com:80"},
    {"ws://h:80/s", "ws://h/s", "ws://h"},
    {"wss://h:443", "wss://h/", "wss://h"},
    {"ftp://h:21/f", "ftp://h/f", "ftp://h"},
    {"https://h:/p", "https://h/p", "https://h"},
    // Dot segments, also percent-encoded, and backslashes of special schemes.
    {"https://h/a/./b/../c", "https://h/a/c", "https://h"},
    {"https://h/a/%2e%2E/b", "https://h/b", "https://h"},
    {"https://h/a/.%2e/b", "https://h/b", "https://h"},
    {"https://h/a/%2E./b", "https://h/b", "https://h"},
    {"https://h/a/%2e/b", "https://h/a/b", "https://h"},
    {"https://h/a/b/..", "https://h/a/", "https://h"},
    {"https://h/a/b/.", "https://h/a/b/", "https://h"},
    {"https://h/../../x", "https://h/x", "https://h"},
    {"https://h/a..b/...", "https://h/a..b/...", "https://h"},
    {"https:\\\\h\\a\\b", "https://h/a/b", "https://h"},
    {"https:h/x", "https://h/x", "https://h"},
    {"https:///h/x", "https://h/x", "https://h"},
    // User info is kept apart and does not change the origin.
    {"https://user:pw@app.tarvok.com/", "https://user:pw@app.tarvok.com/",
     "https://app.tarvok.com"},
    {"https://a@b@h/", "https://a%40b@h/", "https://h"},
    {"https://:pw@h/", "https://:pw@h/", "https://h"},
    // Percent-encoding of paths, queries and fragments; a query or fragment can be empty.
    {"https://h/a b?c d'#e f", "https://h/a%20b?c%20d%27#e%20f", "https://h"},
    {"https://h/p?#", "https://h/p?#", "https://h"},
    {"https://h/\xc3\xa9", "https://h/%C3%A9", "https://h"},
    {"https://h/p?q=a#b#c", "https://h/p?q=a#b#c", "https://h"},
    // Host forms: percent-decoded, IPv4 in its numeric forms, IPv6 canonicalised.
    {"https://%41pp.tarvok.com/", "https://app.tarvok.com/", "https://app.tarvok.com"},
    {"https://app.tarvok.com./", "https://app.tarvok.com./", "https://app.tarvok.com."},
    {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://0300.0250.1.1/", "http://192.168.1.1/", "http://192.168.1.1"},
    {"http://1.2.3.4./", "http://1.2.3.4/", "http://1.2.3.4"},
    {"http://[::1]:8080/", "http://[::1]:8080/", "http://[::1]:8080"},
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "http://[::1]"},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
    {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", "http://[1::2:0:0:3:0]"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]"},
    {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/", "http://[1:2:3:4:5:6:7:0]"},
    // Surrounding blanks are dropped, tabs and newlines anywhere.
    {"  https://h/x \n", "https://h/x", "https://h"},
    {"https://h/a\tb\nc", "https://h/abc", "https://h"},
    // File URLs have no tuple origin.
    {"file:///etc/passwd", "file:///etc/passwd", "null"},
    {"file://localhost/etc", "file:///etc", "null"},
    {"file://Server/share/x", "file://server/share/x", "null"},
    // The shell's local scheme and other schemes.
    {"keel://localhost/index.html", "keel://localhost/index.html", "keel://localhost"},
    {"keel://LocalHost/a/../b", "keel://localhost/b", "keel://localhost"},
    {"keel://localhost", "keel://localhost", "keel://localhost"},
    {"about:blank", "about:blank", "null"},
    {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "null"},
    {"data:text/html,<b>hi</b>", "data:text/html,<b>hi</b>", "null"},
    {"web+thing:/a/./b", "web+thing:/a/b", "null"},
};

TEST(Url, ParsesAndSerialises) {
  for (const auto& c : kParsed) {
    SCOPED_TRACE(c.input);
    auto url = shell::parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.message();
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
    auto again = shell::parse_url(url->href());
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again->href(), c.href);
  }
}

TEST(Url, KeepsPartsApart) {
  auto url = shell::parse_url("HTTPS://Bob:S3cret@App.Tarvok.com:8443/x/../Meet?room=1&a=b#top");
  ASSERT_TRUE(url.ok()) << url.message();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "Bob");
  EXPECT_EQ(url->password, "S3cret");
  EXPECT_EQ(url->host, "app.tarvok.com");
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->path, "/Meet");
  EXPECT_EQ(url->query, std::optional<std::string>("room=1&a=b"));
  EXPECT_EQ(url->fragment, std::optional<std::string>("top"));

  auto bare = shell::parse_url("https://app.tarvok.com");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);

  auto local = shell::parse_url("keel://localhost/index.html");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->scheme, "keel");
  EXPECT_EQ(local->host, "localhost");
  EXPECT_EQ(local->path, "/index.html");
}

TEST(Url, RefusesWhatItCannotParse) {
  const struct {
    const char* input;
    const char* reason;
  } cases[] = {
      {"", "missing scheme"},
      {"app.tarvok.com/x", "missing scheme"},
      {"/relative/path", "missing scheme"},
      {"1http://x/", "missing scheme"},
      {"https://", "empty host"},
      {"https://?q", "empty host"},
      {"https://user@/", "empty host"},
      {"https://:443/", "empty host"},
      {"keel://user@", "empty host"},
      {"https://h:65536/", "port number out of range"},
      {"https://h:99999999999999999999/", "port number out of range"},
      {"https://h:8a/", "invalid port number"},
      {"https://h:-1/", "invalid port number"},
      {"https://ex ample.com/", "invalid character in host"},
      {"https://h%00/", "invalid character in host"},
      {"https://h%20x/", "invalid character in host"},
      {"https://h\x01x/", "invalid character in host"},
      {"https://h^/", "invalid character in host"},
      {"https://a%2fb/", "invalid character in host"},
      {"keel://a b/", "invalid character in host"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "non-ASCII host names are not supported"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid character after IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1::2]/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
      {"http://[::ffff:1.2.3.256]/", "invalid IPv6 address"},
      {"http://[g::1]/", "invalid IPv6 address"},
      {"http://256.1.1.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://foo.0x/", "invalid IPv4 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = shell::parse_url(c.input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.message(), std::string("invalid URL: ") + c.reason);
  }
}

// Generated inputs built from the parser's delimiters and stray bytes: whatever it accepts must
// serialise to a text that parses back to itself, and nothing may crash it.
TEST(Url, GeneratedInputsRoundTrip) {
  const char* pieces[] = {"https://",  "http://[", "keel://", "file://", "::",  "]:",    ":",
                          "@",         "/",        "\\",      "?",       "#",   "%2e",   "%",
                          "..",        ".",        "0x",      "1",       "255", "ffff:", "a",
                          "localhost", " ",        "\t",      "[",       "*"};
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    for (int n = static_cast<int>(rng() % 10); n > 0; --n) {
      if (rng() % 5 == 0) {
        input += static_cast<char>(rng() % 256);
      } else {
        input += pieces[rng() % std::size(pieces)];
      }
    }
    auto url = shell::parse_url(input);
    if (!url) continue;
    ++accepted;
    const std::string href = url->href();
    auto again = shell::parse_url(href);
    ASSERT_TRUE(again.ok()) << input << " -> " << href << ": " << again.message();
    ASSERT_EQ(again->href(), href) << input;
    ASSERT_EQ(again->origin(), url->origin()) << input;
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
