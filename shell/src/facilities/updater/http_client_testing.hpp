// Tests only: an HTTP client that also trusts one extra certificate authority, so that a loopback
// server with a throwaway certificate can be reached. The product never builds one.
#pragma once

#include <memory>
#include <string>

#include "http_client.hpp"

namespace shell {

std::unique_ptr<HttpClient> make_http_client_trusting(std::string ca_file);

}  // namespace shell
