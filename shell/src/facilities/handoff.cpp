/*
 * Encodes a working directory and arguments into one length-checked message for the running
 * instance, and decodes it back. A message is the four-byte magic, a body length and the body. The
 * body holds a string count, then the directory and each argument as a length followed by its
 * bytes; every number is a little-endian 32-bit value. decode_handoff checks each part of that
 * layout before it reads the next.
 */
#include "handoff.hpp"

#include <cstdint>
#include <iterator>

namespace shell {
namespace {

constexpr char kMagic[4] = {'K', 'S', 'I', '\1'};
constexpr std::size_t kHeaderBytes = 8;

void put_u32(std::string& out, std::uint32_t v) {
  // Little-endian: 5 is written as the bytes 05 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  // in advances only when four bytes were there to read.
  in.remove_prefix(4);
  return true;
}

}  // namespace

Result<std::string> encode_handoff(const Handoff& handoff) {
  const auto too_large = [] {
    return make_error("the arguments are too large to hand over to the running instance (at most " +
                      std::to_string(kMaxHandoffStrings - 1) + " arguments and " +
                      std::to_string(kMaxHandoffBytes) + " bytes)");
  };
  // The directory counts as one of the strings, so at most kMaxHandoffStrings - 1 arguments fit.
  if (handoff.args.size() + 1 > kMaxHandoffStrings) return too_large();
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(handoff.args.size() + 1));
  auto put_string = [&](const std::string& s) {
    put_u32(body, static_cast<std::uint32_t>(s.size()));
    body += s;
  };
  put_string(handoff.cwd);
  for (const auto& a : handoff.args) {
    if (body.size() + 4 + a.size() > kMaxHandoffBytes) return too_large();
    put_string(a);
  }
  // This check adds the header, and it also catches a directory that is too long by itself.
  // Example: directory /a and argument x give a body of 4 + 6 + 5 = 15 bytes and a 23-byte
  // message.
  if (kHeaderBytes + body.size() > kMaxHandoffBytes) return too_large();
  std::string message(kMagic, sizeof kMagic);
  put_u32(message, static_cast<std::uint32_t>(body.size()));
  return message + body;
}

Result<Handoff> decode_handoff(std::string_view in) {
  const auto malformed = [](const char* what) {
    return make_error(std::string("a malformed hand-over message: ") + what);
  };
  if (in.size() > kMaxHandoffBytes) return malformed("too large");
  if (in.size() < kHeaderBytes) return malformed("too short");
  if (in.substr(0, 4) != std::string_view(kMagic, sizeof kMagic)) return malformed("wrong magic");
  in.remove_prefix(4);
  std::uint32_t body_size = 0, count = 0;
  // The stated length must equal what follows exactly; a body either shorter or longer is refused.
  if (!get_u32(in, body_size) || body_size != in.size()) {
    return malformed("the body length does not match");
  }
  // A count of zero is refused, since the first string is always the directory read below.
  if (!get_u32(in, count) || count == 0 || count > kMaxHandoffStrings) {
    return malformed("a wrong number of strings");
  }
  std::vector<std::string> strings;
  strings.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    if (!get_u32(in, len) || len > in.size()) return malformed("a string runs past the end");
    std::string_view s = in.substr(0, len);
    // Neither a path nor an argument of a process can hold a NUL byte.
    if (s.find('\0') != std::string_view::npos) return malformed("a NUL inside a string");
    strings.emplace_back(s);
    in.remove_prefix(len);
  }
  if (!in.empty()) return malformed("bytes after the last string");
  Handoff handoff;
  handoff.cwd = std::move(strings.front());
  handoff.args.assign(std::make_move_iterator(strings.begin() + 1),
                      std::make_move_iterator(strings.end()));
  return handoff;
}

}  // namespace shell
