/*
 * Sends JSON, dumped compactly with invalid UTF-8 replaced, or ready JSON text through the sink
 * under the channel's id; without a sink it answers false.
 */
#include "shell/channel.hpp"

namespace shell {

bool Channel::send(const Json& value) const {
  if (!sink_) return false;
  return sink_->send(id_, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Channel::send_text(std::string json_text) const {
  return sink_ && sink_->send(id_, std::move(json_text));
}

}  // namespace shell
