// The updater's heavy paths against baselines measured in the same run, blocks alternated:
// - the signature check of a 100 MiB artifact against libsodium's own hash + verify of it;
// - a 100 MiB download from a loopback HTTPS server against the curl command fetching it.
// Prints the median of each side and their ratio.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_ca.hpp"
#include "updater/artifact_download.hpp"
#include "updater/http_client_testing.hpp"
#include "updater/minisign.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// 100 MiB, 104,857,600 bytes; also the request's body limit.
constexpr std::size_t kSize = 100u << 20;
// Samples per side; the median of 7 is the fourth value after sorting.
constexpr int kRuns = 7;

// Wall time of one call of f, in seconds.
double seconds_of(auto&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the vector by value and returns the middle element; with kRuns at 7 that is index 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The encoded length that libsodium reports counts the terminating NUL. bin2base64 writes that NUL
// into the last char, and pop_back drops it. Example: 10 bytes give 17, then 16 characters.
std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Holds the key and signature in the files' text form for the code under test, plus the raw key
// and detached signature for the baseline.
struct Signed {
  std::string public_key_file;
  std::string signature_file;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
};

// A minisign key pair and "ED" signature made with libsodium, in the files' text form.
Signed sign(const std::vector<std::uint8_t>& data) {
  // Signs the generic hash of the data at its largest output size, not the data itself. The key
  // line is "Ed", an 8-byte random id and the public key; the signature line is "ED", the same id
  // and the signature. The global signature covers that signature followed by the trusted
  // comment's text.
  Signed s{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(s.pk, sk);
  unsigned char id[8];
  randombytes_buf(id, sizeof id);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
  crypto_sign_detached(s.sig, nullptr, hash, sizeof hash, sk);
  std::vector<unsigned char> pub = {'E', 'd'};
  pub.insert(pub.end(), id, id + 8);
  pub.insert(pub.end(), s.pk, s.pk + sizeof s.pk);
  std::vector<unsigned char> line = {'E', 'D'};
  line.insert(line.end(), id, id + 8);
  line.insert(line.end(), s.sig, s.sig + sizeof s.sig);
  const std::string comment = "timestamp:1 file:artifact";
  std::vector<unsigned char> global(s.sig, s.sig + sizeof s.sig);
  global.insert(global.end(), comment.begin(), comment.end());
  unsigned char gsig[crypto_sign_BYTES];
  crypto_sign_detached(gsig, nullptr, global.data(), global.size(), sk);
  s.public_key_file = "untrusted comment: bench key\n" + base64(pub.data(), pub.size()) + "\n";
  s.signature_file = "untrusted comment: bench\n" + base64(line.data(), line.size()) +
                     "\ntrusted comment: " + comment + "\n" + base64(gsig, sizeof gsig) + "\n";
  return s;
}

void report(const char* what, const char* base_name, const std::vector<double>& ours,
            const std::vector<double>& base) {
  const double o = median(ours);
  const double b = median(base);
  std::printf("%-34s %8.1f ms   %-26s %8.1f ms   ratio %.3f\n", what, o * 1e3, base_name, b * 1e3,
              o / b);
}

}  // namespace

int main() {
  // A negative result means libsodium failed to start; it must start before any random bytes or
  // signing.
  if (sodium_init() < 0) return 1;
  std::vector<std::uint8_t> data(kSize);
  randombytes_buf(data.data(), data.size());
  const Signed s = sign(data);
  // The key is read from its text form, as the updater receives it, and is parsed outside the
  // timed runs.
  auto key = shell::read_minisign_public_key(s.public_key_file);
  if (!key) return std::fprintf(stderr, "%s\n", key.message().c_str()), 1;

  // The signature check, streamed in 64 KiB pieces as a download delivers it.
  std::vector<double> ours, base;
  for (int run = 0; run < kRuns; ++run) {
    // The baseline hashes the whole buffer in one call. A failed verify aborts, so a wrong result
    // never yields a time.
    base.push_back(seconds_of([&] {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
      if (crypto_sign_verify_detached(s.sig, hash, sizeof hash, s.pk) != 0) std::abort();
    }));
    ours.push_back(seconds_of([&] {
      // The timed side also parses the signature text on each run. 100 MiB splits into exactly
      // 1600 pieces, so the min only matters for sizes that are not a multiple of 64 KiB.
      auto sig = shell::read_minisign_signature(s.signature_file);
      auto v = shell::MinisignVerifier::start(*key, *sig);
      for (std::size_t i = 0; i < data.size(); i += 65536) {
        v->update(std::span(data).subspan(i, std::min<std::size_t>(65536, data.size() - i)));
      }
      if (!v->finish()) std::abort();
    }));
  }
  report("signature check, 100 MiB", "libsodium hash+verify", ours, base);

  // The download.
  testsupport::TempDir dir("keel-updater-bench");
  // A throwaway CA and server certificate in the temporary directory. If its creation fails, the
  // program exits with 1.
  const auto ca = testsupport::make_throwaway_ca(dir.path());
  if (!ca.ok) return std::fprintf(stderr, "openssl failed\n"), 1;
  testsupport::TestServer server(ca.server_cert, ca.server_key);
  // The server answers every request for the route with 200 and the whole artifact.
  const std::string body(data.begin(), data.end());
  server.route("/artifact", [&](const testsupport::TestRequest&, testsupport::TestConnection& c) {
    c.respond(200, body);
  });
  const std::string url = server.url("/artifact");
  auto client = shell::make_http_client_trusting(ca.ca_cert);
  shell::HttpRequest request;
  request.url = url;
  // The limit equals the artifact size exactly, so the full body fits.
  request.max_body_bytes = kSize;
  // Never set, so no download is cancelled.
  const std::atomic<bool> cancel{false};
  // -f makes curl fail on an HTTP error status, which the loop turns into an abort; -s silences
  // progress output. The paths and the address are single-quoted for the shell.
  const std::string curl_cmd =
      "curl -sf --cacert '" + ca.ca_cert + "' -o '" + (dir / "out") + "' '" + url + "'";
  std::vector<double> discard, full, cli;
  // Each run times the three in a fixed order: curl, then the discarding get, then the staged and
  // checked download.
  for (int run = 0; run < kRuns; ++run) {
    cli.push_back(seconds_of([&] {
      if (std::system(curl_cmd.c_str()) != 0) std::abort();
    }));
    discard.push_back(seconds_of([&] {
      if (!client->get(request, {}, cancel)) std::abort();
    }));
    full.push_back(seconds_of([&] {
      // The full path checks the downloaded bytes against the signature text produced earlier by
      // sign.
      auto bytes =
          shell::download_verified_artifact(*client, request, *key, s.signature_file, {}, cancel);
      if (!bytes) std::abort();
    }));
  }
  report("download discarded, 100 MiB", "curl command to a file", discard, cli);
  report("download, staged and checked", "curl command to a file", full, cli);
  return 0;
}
