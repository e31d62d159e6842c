/*
 * Tests read_update_manifest, which parses a JSON manifest and returns the version, notes, date,
 * artifact address, signature and raw JSON for the target it is given. Its third argument decides
 * whether an http artifact address is allowed: the bare manifest passes with true, while the same
 * kind of address fails with false. Every refusal starts with the same prefix and then names the
 * field at fault.
 */
#include "updater/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The manifest carries a version with a leading "v", a date with fractional seconds and an offset,
// an unknown key, and two platforms, so the target argument must pick between them.
const char* kGood = R"({
  "version": "v0.3.0-rc.1+build.5",
  "notes": "Faster start",
  "pub_date": "2026-12-01T10:20:30.5+01:00",
  "unknown": {"ignored": [1, 2]},
  "platforms": {
    "windows-x86_64": {"url": "https://u.example/w.exe", "signature": "W"},
    "linux-x86_64": {"url": "https://u.example/tarvok", "signature": "L"}
  }
})";

TEST(UpdateManifest, ReadsTheTargetsArtifact) {
  auto m = shell::read_update_manifest(kGood, "linux-x86_64", false);
  ASSERT_TRUE(m.ok()) << m.message();
  // The leading "v" is not part of the version as text.
  EXPECT_EQ(m->version.to_string(), "0.3.0-rc.1+build.5");
  EXPECT_EQ(m->notes, "Faster start");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:20:30.5+01:00");
  EXPECT_EQ(m->url.href(), "https://u.example/tarvok");
  EXPECT_EQ(m->signature, "L");
  // raw keeps keys the reader does not use, here the two-element array under "unknown".
  EXPECT_EQ(m->raw.at("unknown").at("ignored").size(), 2u);
  auto w = shell::read_update_manifest(kGood, "windows-x86_64", false);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->url.path, "/w.exe");

  // A null "notes" reads as empty text and a missing pub_date as no value. The http url passes
  // only because the third argument is true.
  auto bare = shell::read_update_manifest(
      R"({"version": "1.0.0", "notes": null,
          "platforms": {"linux-x86_64": {"url": "http://u.example/t", "signature": "S"}}})",
      "linux-x86_64", true);
  ASSERT_TRUE(bare.ok()) << bare.message();
  EXPECT_EQ(bare->notes, "");
  EXPECT_FALSE(bare->pub_date.has_value());
}

TEST(UpdateManifest, RefusalsNameTheFault) {
  const std::string p =
      R"("platforms": {"linux-x86_64": {"url": "https://u.example/t", "signature": "S"}})";
  struct Case {
    std::string text;
    std::string error_part;
  };
  // 1e999 is out of range for a double and is refused as not JSON. Dates must be real dates and
  // carry an offset, as the month-13 and offset-less cases show.
  const Case cases[] = {
      {"<html>", "not JSON"},
      {R"({"version": 1e999})", "not JSON"},
      {"[]", "not a JSON object"},
      {"{" + p + "}", "\"version\" is missing"},
      {R"({"version": 3, )" + p + "}", "\"version\" is not a text"},
      {R"({"version": "1.2", )" + p + "}", "invalid semantic version \"1.2\""},
      {R"({"version": "vv1.2.3", )" + p + "}", "invalid semantic version"},
      {R"({"version": "1.2.3", "notes": 5, )" + p + "}", "\"notes\" is not a text"},
      {R"({"version": "1.2.3", "pub_date": "yesterday", )" + p + "}", "RFC 3339"},
      {R"({"version": "1.2.3", "pub_date": "2026-13-01T00:00:00Z", )" + p + "}", "RFC 3339"},
      {R"({"version": "1.2.3", "pub_date": "2026-01-01T00:00:00", )" + p + "}", "RFC 3339"},
      {R"({"version": "1.2.3"})", "\"platforms\" is missing"},
      {R"({"version": "1.2.3", "platforms": []})", "\"platforms\" is not an object"},
      {R"({"version": "1.2.3", "platforms": {"windows-x86_64": {}}})",
       "\"platforms\".\"linux-x86_64\" is missing"},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": "x"}})", "is not an object"},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"signature": "S"}}})",
       "\"url\" is not a text"},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "nope", "signature": "S"}}})",
       "\"url\": "},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "http://u.example/t", "signature": "S"}}})",
       "does not use https: http://u.example/t"},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "file:///bin/sh", "signature": "S"}}})",
       "does not use https"},
      {R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "https://u.example/t"}}})",
       "\"signature\" is not a text"},
  };
  for (const Case& c : cases) {
    auto m = shell::read_update_manifest(c.text, "linux-x86_64", false);
    ASSERT_FALSE(m.ok()) << c.text;
    // rfind(prefix, 0) == 0 holds only when the message starts with the prefix.
    EXPECT_EQ(m.message().rfind("invalid update manifest: ", 0), 0u) << m.message();
    EXPECT_NE(m.message().find(c.error_part), std::string::npos) << c.text << " -> " << m.message();
  }
}

}  // namespace
