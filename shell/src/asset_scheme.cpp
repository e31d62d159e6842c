/*
 * Answers requests of the asset scheme from an asset table, choosing the content type by the
 * path's extension.
 */
#include "asset_scheme.hpp"

#include "shell/url.hpp"

namespace shell {
namespace {

std::string mime_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext;
    const char* mime;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},      {".txt", "text/plain"},
  };
  // The first extension that ends the path wins; the match is case-sensitive, so .PNG falls
  // through to application/octet-stream.
  for (const Kind& k : kKinds) {
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) {
      return k.mime;
    }
  }
  return "application/octet-stream";
}

}  // namespace

AssetResponse asset_response(const AssetTable* assets, std::string_view address) {
  auto url = parse_url(address);
  std::string path;
  // Only the host localhost is served; an unreadable address, another host or a null table all
  // reach the 404.
  if (url && url->host == "localhost" && assets != nullptr) {
    path = url->path;
    if (path.empty() || path == "/") path = "/index.html";
    // A path that is absent, or whose data fails to decompress, also yields the 404.
    if (auto body = assets->get(path)) {
      return AssetResponse{200, "OK", mime_type_for(path), std::move(*body)};
    }
  }
  static constexpr std::string_view kNotFound = "Not Found";
  return AssetResponse{404, "Not Found", "text/plain",
                       std::vector<std::uint8_t>(kNotFound.begin(), kNotFound.end())};
}

}  // namespace shell
