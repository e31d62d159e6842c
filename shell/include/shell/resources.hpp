// Resource handles: native objects that a page refers to by a number (its "rid"). Each belongs to
// the page that made the call which created it; "plugin:resources|close" {rid} releases it, and
// all of a page's handles go when it navigates away or its window closes.
#pragma once

#include <cstdint>

namespace shell {

// What a facility keeps for a page; released when the handle is closed or its page goes.
class Resource {
 public:
  virtual ~Resource() = default;
};

// Travels as a JavaScript number.
using ResourceId = std::uint32_t;

}  // namespace shell
