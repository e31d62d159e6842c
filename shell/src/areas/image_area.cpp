// "plugin:image|…": RGBA images held for the page as resources, made from pixels or decoded from
// encoded bytes (or, for the local pages only, a file).
#include <filesystem>
#include <fstream>
#include <iterator>

#include "areas/area_args.hpp"
#include "areas/area_plugin.hpp"
#include "areas/image_resource.hpp"
#include "areas/path.hpp"
#include "shell/app_handle.hpp"
#include "shell/args.hpp"

namespace shell::areas {
namespace {

// Reads in chunks of 65536 bytes and stops with an error as soon as the gathered bytes pass max.
// At most one chunk beyond max is ever held, and a file of exactly max bytes passes.
Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::size_t max) {
  // The page's path is UTF-8; on Windows a narrow name would be read in the ANSI code page.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return make_error("cannot read the image file " + path);
  std::vector<std::uint8_t> bytes;
  char buffer[65536];
  // The last read hits end of file with a short gcount; those bytes are appended before the loop
  // condition ends the loop.
  while (in) {
    in.read(buffer, sizeof buffer);
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > max) {
      return make_error("the image file " + path + " is larger than " + std::to_string(max) +
                        " bytes");
    }
  }
  // bad() separates a real read error from the end of file that ended the loop.
  if (in.bad()) return make_error("cannot read the image file " + path);
  return bytes;
}

class ImageArea final : public AreaPlugin {
 public:
  explicit ImageArea(std::shared_ptr<AreaHost> host) : AreaPlugin("image", std::move(host)) {}

 protected:
  // Answers nullopt for any command it does not know.
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    if (command == "new") {
      auto pixels = read_rgba_args(call);
      if (!pixels) return Answer(pixels.error());
      // The pixels are kept as the page gave them, with no decoding.
      return keep(call, DecodedImage{std::move(pixels->rgba), pixels->width, pixels->height});
    }
    if (command == "from_bytes") {
      auto bytes = read_bytes_arg(call, "bytes", kMaxImageBytes);
      if (!bytes) return Answer(bytes.error());
      return decode(call, *bytes);
    }
    if (command == "from_path") {
      // A remote page must not learn which files the user has.
      if (!call.local_page) {
        return Answer(make_error(call.command + " is for the local pages only"));
      }
      auto path = read_string_arg(call, "path");
      if (!path) return Answer(path.error());
      // A path that passes check_path but is relative gets "the path must be absolute"; a path
      // that fails check_path gets check_path's own message.
      if (auto checked = check_path(*path); !checked || !is_absolute(*path)) {
        return Answer(make_error(invalid_args_text(
            call.command, "path", checked ? "the path must be absolute" : checked.message())));
      }
      auto bytes = read_file(*path, kMaxImageBytes);
      if (!bytes) return Answer(bytes.error());
      return decode(call, *bytes);
    }
    // Both commands look up the image the page holds as rid. size answers {height, width}; rgba
    // answers the pixel bytes as JSON.
    if (command == "rgba" || command == "size") {
      auto rid = read_u32_arg(call, "rid");
      if (!rid) return Answer(rid.error());
      auto image = image_of(call, *rid);
      if (!image) return Answer(image.error());
      if (command == "size") {
        return answer(Json{{"height", (*image)->height}, {"width", (*image)->width}});
      }
      return answer(Json((*image)->rgba));
    }
    return std::nullopt;
  }

 private:
  // Needs the desktop to decode; an unavailable desktop or a failed decode is answered as an error
  // before anything is kept.
  Answer decode(const Invoke& call, const std::vector<std::uint8_t>& bytes) {
    auto desktop = host().desktop();
    if (!desktop) return Answer(desktop.error());
    auto image = (*desktop)->decode_image(bytes, kMaxImageSide);
    if (!image) return Answer(image.error());
    return keep(call, std::move(*image));
  }

  // Moves the image into an ImageResource held by the app for the calling page. The answer is the
  // new resource id, which image_of later resolves for this and other areas.
  Answer keep(const Invoke& call, DecodedImage image) {
    if (call.app == nullptr) return Answer(make_error("the application is not available"));
    auto held = std::make_shared<ImageResource>();
    held->image = std::move(image);
    auto rid = call.app->add_resource(call, std::move(held));
    if (!rid) return Answer(rid.error());
    return answer(*rid);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_image_area(std::shared_ptr<AreaHost> host) {
  return std::make_unique<ImageArea>(std::move(host));
}

}  // namespace shell::areas
