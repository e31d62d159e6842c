#pragma once

#include <nlohmann/json.hpp>

namespace shell {
// Objects keep their members ordered by the bytes of the key, which the access tables and the
// argument readers rely on.
using Json = nlohmann::json;
}  // namespace shell
