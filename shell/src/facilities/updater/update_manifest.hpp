// The update manifest: the JSON document an update endpoint serves.
//   {"version": "1.2.3", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign file text>"}}}
// "notes" and "pub_date" may be left out; other members are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/semver.hpp"
#include "shell/url.hpp"

namespace shell {

// The artifact target of this build: "linux-x86_64" or "windows-x86_64".
std::string_view update_target();

struct UpdateManifest {
  SemVer version;  // a leading "v" in the text is dropped
  std::string notes;
  std::optional<std::string> pub_date;
  Url url;                // of the artifact for the target
  std::string signature;  // the minisign signature file's text
  Json raw;               // the whole document
};

// Reads a manifest for target. The artifact must be fetched over https unless allow_insecure.
// Every refusal names what is wrong.
Result<UpdateManifest> read_update_manifest(std::string_view text, std::string_view target,
                                            bool allow_insecure);

}  // namespace shell
