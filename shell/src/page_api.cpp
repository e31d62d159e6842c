/*
 * Hands out the script texts injected into pages: the page API scripts as views in a fixed order,
 * and the relay script applied to a backend's transport.
 */
#include "shell/page_api.hpp"

#include "page_api_scripts.inc"
#include "page_relay.hpp"

namespace shell {

std::vector<std::string_view> page_api_scripts() {
  return {kCoreScript,   kOpenerScript,  kProcessScript, kUpdaterScript, kAppScript,  kPathScript,
          kWindowScript, kWebviewScript, kEventScript,   kImageScript,   kMenuScript, kTrayScript};
}

std::string page_relay_script(std::string_view transport) {
  std::string out;
  // Eight spare bytes cover the four characters added around the transport.
  out.reserve(kRelayScript.size() + transport.size() + 8);
  out += kRelayScript;
  out += "(";
  out += transport;
  out += ");\n";
  return out;
}

}  // namespace shell
