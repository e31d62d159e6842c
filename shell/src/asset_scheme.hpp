// The local scheme's answers: the context's asset table by path, 404 for anything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace shell {

struct AssetResponse {
  int status = 200;
  std::string reason;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// The answer to a request of address (a URL of the asset scheme); assets may be null.
AssetResponse asset_response(const AssetTable* assets, std::string_view address);

}  // namespace shell
