// The page relay script, the same for every backend around the backend's own transport.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The relay, ready to inject, around `transport`: a JavaScript function expression
// (documentId, deliver, fail) => send, as the relay's text describes.
std::string page_relay_script(std::string_view transport);

}  // namespace shell
