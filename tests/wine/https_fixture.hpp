// The loopback servers of https_fixture.py, as the Windows test programs that it runs see them.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An address on the server whose authority the machine trusts for the run.
inline std::string trusted_url(const std::string& path) {
  return "https://localhost:" + env("TARVOK_TEST_HTTPS_PORT") + path;
}

}  // namespace testsupport
