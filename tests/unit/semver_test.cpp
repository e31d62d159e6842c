/*
 * Tests SemVer::parse, to_string and the ordering of parsed versions. Valid text must parse into
 * its parts and print back unchanged, and malformed text must fail with an "invalid semantic
 * version" message. Precedence must follow a fixed chain, and build metadata must not affect
 * comparison.
 */
#include "shell/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::SemVer;

// Records a failure but still returns a default SemVer, so the calling test keeps running.
SemVer v(const char* text) {
  auto r = SemVer::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.message());
  return r.ok() ? r.value() : SemVer{};
}

TEST(SemVer, ParsesPartsAndPrintsThemBack) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // Includes the largest 64-bit major; the value one above it appears among the refused inputs.
  const Case cases[] = {
      {"0.2.12", 0, 2, 12, "", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0+001", 1, 0, 0, "", "001"},  // leading zeros are fine in build metadata
      {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SemVer s = v(c.text);
    EXPECT_EQ(s.major, c.major);
    EXPECT_EQ(s.minor, c.minor);
    EXPECT_EQ(s.patch, c.patch);
    EXPECT_EQ(s.pre, c.pre);
    EXPECT_EQ(s.build, c.build);
    EXPECT_EQ(s.to_string(), c.text);
  }
}

TEST(SemVer, RefusesMalformedText) {
  for (const char* text :
       {"",         "1",          "1.2",        "1.2.3.4",   "01.2.3",
        "1.02.3",   "1.2.03",     "1.2.3-",     "1.2.3+",    "1.2.3-a..b",
        "1.2.3-01", "1.2.3-a.00", "1.2.3+a..b", "v1.2.3",    " 1.2.3",
        "1.2.3 ",   "1.2.-3",     "1.2.3-ä",    "1.2.3-a_b", "18446744073709551616.0.0",
        "1..3",     "a.b.c"}) {
    auto r = SemVer::parse(text);
    EXPECT_FALSE(r.ok()) << '"' << text << '"';
    // The message is read only on failure, as at the top of this file.
    if (!r.ok()) {
      EXPECT_NE(r.message().find("invalid semantic version"), std::string::npos);
    }
  }
}

TEST(SemVer, PrecedenceFollowsTheStandardChain) {
  // Each element ranks strictly below the next one.
  const std::vector<const char*> chain = {
      "0.9.99",     "1.0.0-0",      "1.0.0-1",       "1.0.0-2",
      "1.0.0-10",   "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.1",        "1.1.0",         "1.10.0",
      "2.0.0",
  };
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      const SemVer a = v(chain[i]);
      const SemVer b = v(chain[j]);
      // Every ordered pair is compared, which checks equality on the diagonal and both directions,
      // e.g. 1.0.0-2 below 1.0.0-10 numerically and 1.0.0-rc.1 below 1.0.0.
      EXPECT_EQ(a <=> b, i <=> j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(SemVer, BuildMetadataTakesNoPartInComparison) {
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1"));
  // Precedence still decides here: a pre-release stays below its release whatever the metadata
  // says.
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0+aaa"));
}

}  // namespace
