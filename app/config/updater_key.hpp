// The public key that every update must be signed with: the Base64 text of a minisign
// public-key file (its comment line and its key line). The secret key is kept off this repository.
#pragma once

#include <string_view>

namespace tarvok {

inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTczQTA4N0E5MTkyNjg3RQpSV1IrYUpLUmVnZzY1dz"
    "k5RmR0OE5HRmdzU0Zjai9weERHRVpuNXRkM1lPOTBzVmpOVDhnMlVySgo=";

}  // namespace tarvok
