// A certificate authority made for one test run, and a server certificate it signed for
// 127.0.0.1 and localhost. Made with the openssl command; nothing outside the directory trusts it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

struct ThrowawayCa {
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
  bool ok = false;
};

inline ThrowawayCa make_throwaway_ca(const std::string& dir) {
  ThrowawayCa ca{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", false};
  {
    std::ofstream ext(dir + "/server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string cmd =
      "cd '" + dir + "' && openssl req -x509" + ec +
      " -keyout ca.key -out ca.pem -days 2 -subj /CN=throwaway-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
      " >/dev/null 2>&1 && openssl req" +
      ec +
      " -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 &&"
      " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      " -extfile server.ext -out server.pem >/dev/null 2>&1";
  ca.ok = std::system(cmd.c_str()) == 0;
  return ca;
}

}  // namespace testsupport
