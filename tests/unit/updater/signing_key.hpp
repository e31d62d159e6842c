// Throwaway minisign key pairs and signatures, made with the minisign command.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct SigningKey {
  std::string dir;
  std::string name;
  std::string public_text;  // the public-key file

  // The signature file's text for the file at path; empty on failure.
  std::string sign(const std::string& path, const std::string& trusted_comment = "tc",
                   bool legacy = false) const {
    const std::string out = path + "." + name + ".minisig";
    const std::string cmd = "minisign -S" + std::string(legacy ? " -l" : "") + " -s '" + dir + "/" +
                            name + ".key' -m '" + path + "' -x '" + out + "' -t '" +
                            trusted_comment + "' </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_file(out);
  }
};

// Empty public_text on failure.
inline SigningKey make_signing_key(const std::string& dir, const std::string& name) {
  SigningKey key{dir, name, {}};
  const std::string cmd = "cd '" + dir + "' && minisign -G -f -W -p '" + name + ".pub' -s '" +
                          name + ".key' </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) key.public_text = read_file(dir + "/" + name + ".pub");
  return key;
}

}  // namespace testsupport
