// Messages from native code to a page, on a channel the page opened with __KEEL__.channel and
// passed to a command as an argument (its id). A facility gets one from AppHandle::channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/json.hpp"

namespace shell {

class Channel {
 public:
  // The native side of a channel: how its messages reach the page. Implemented by the shell.
  class Sink {
   public:
    virtual ~Sink() = default;
    // False once the page that opened the channel is gone.
    virtual bool send(std::uint64_t channel, std::string json_text) = 0;
  };

  Channel() = default;  // sends nothing
  Channel(std::shared_ptr<Sink> sink, std::uint64_t id) : sink_(std::move(sink)), id_(id) {}

  // Queues a message for the page; from any thread. Messages arrive in the order sent, only in
  // the page that opened the channel, and not after it navigated away or its window closed: then
  // (and for a channel that sends nothing) the answer is false and the message is dropped.
  bool send(const Json& value) const;
  bool send_text(std::string json_text) const;
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<Sink> sink_;
  std::uint64_t id_ = 0;
};

}  // namespace shell
