// The images that plugin:image makes, as other areas find them among the page's resources.
#pragma once

#include <string>

#include "areas/area_host.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace shell::areas {

struct ImageResource final : Resource {
  DecodedImage image;
};

// The image the page of call knows as rid.
inline Result<const DecodedImage*> image_of(const Invoke& call, ResourceId rid) {
  if (call.app == nullptr) return make_error("the application is not available");
  auto held = call.app->resource(call, rid);
  if (!held) return held.error();
  const auto* image = dynamic_cast<const ImageResource*>(held->get());
  if (image == nullptr) {
    return make_error("resource id " + std::to_string(rid) + " is not an image");
  }
  return &image->image;
}

}  // namespace shell::areas
