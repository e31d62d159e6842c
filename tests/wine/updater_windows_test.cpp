// The updater's commands in the Windows build, through the in-memory backend's page-call path:
// a manifest and installer served over loopback HTTPS (https_fixture.py runs this program), the
// installer verified, run in the configured mode and the program ended; a tampered installer is
// never run.
#include <gtest/gtest.h>
#include <sodium.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "headless/headless_backend.hpp"
#include "installer_run.hpp"
#include "shell/builder.hpp"
#include "support/local_context.hpp"
#include "updater/updater_facility.hpp"
#include "wine/https_fixture.hpp"

namespace {

using shell::Json;
using shell::headless::HeadlessBackend;

// Encodes in padded standard Base64 with libsodium. sodium_base64_encoded_len includes the
// terminating NUL, and pop_back drops it: 3 bytes give a 5-character buffer and "AQID" after the
// pop.
std::string base64(const void* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A throwaway minisign key: the public-key file's text and signature files for any bytes.
struct SigningKey {
  // A fixed eight-byte key id. Both public_file and sign write it, so the key and its signatures
  // carry the same id.
  std::array<unsigned char, 8> id{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  // Each fixture gets a freshly generated Ed25519 key pair, so no two runs share a key.
  SigningKey() { crypto_sign_keypair(pk.data(), sk.data()); }

  // The public-key file: "Ed", the id and the public key in one Base64 line under an untrusted
  // comment line.
  std::string public_file() const {
    std::string key = "Ed";
    key.append(reinterpret_cast<const char*>(id.data()), id.size());
    key.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: test key\n" + base64(key.data(), key.size()) + "\n";
  }

  // Signs the 64-byte generic hash of bytes rather than the bytes themselves, and writes "ED", the
  // id and that signature as the second line. A further signature covers that signature followed
  // by the trusted comment's text, which binds the comment to it.
  std::string sign(const std::string& bytes) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), sk.data());
    std::string line = "ED";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The same version and platform key that publish writes into the manifest.
    const std::string comment = "tarvok 0.3.0 windows-x86_64";
    std::string global(reinterpret_cast<const char*>(signature.data()), signature.size());
    global += comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
    crypto_sign_detached(global_signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         sk.data());
    return "untrusted comment: signature\n" + base64(line.data(), line.size()) +
           "\ntrusted comment: " + comment + "\n" +
           base64(global_signature.data(), global_signature.size()) + "\n";
  }
};

// Reads a whole file as bytes. A missing or unreadable file yields an empty string, which the log
// polling in the first test relies on.
std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes bytes in binary mode, replacing any earlier content.
void write_file(const std::wstring& path, const std::string& bytes) {
  std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
}

// A Unix path as a path of Wine's Z: drive.
std::wstring from_unix(const std::string& path) {
  // "/tmp/files" becomes "Z:\tmp\files". Each char is widened on its own, so only ASCII paths
  // convert intact, and an empty path gives "Z:", which SetUp rejects.
  std::wstring out = L"Z:";
  for (char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

// The running program's folder without a trailing separator, cut at the last backslash or slash.
std::wstring program_dir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/"));
}

// The first call measures the UTF-8 length including the terminating NUL, so the string is sized n
// - 1. The second call writes n bytes, NUL included, into the string's own terminator slot. A
// failed measure gives an empty string.
std::string narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// True when the folder holds nothing but "." and "..". A folder that cannot be listed, including
// one that does not exist, also counts as empty.
bool empty_dir(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return empty;
}

// Deletes depth first: files and subfolders go before the folder that held them, because
// RemoveDirectoryW only removes an empty folder. Failures are ignored.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

class UpdaterWindows : public testing::Test {
 protected:
  // Each test gets the served-files folder from TARVOK_TEST_FILES as a Z: path, and a new root
  // folder named by process id and tick count. It also gets a log path beside that root and the
  // bytes of installer_recorder.exe.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    files_ = from_unix(testsupport::env("TARVOK_TEST_FILES"));
    ASSERT_NE(files_, L"Z:");
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    root_ = std::wstring(temp) + L"updater-windows-test-" + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    log_ = root_ + L".log";
    // Set in this process's environment, which the programs it starts inherit. The tests read the
    // log at this path.
    SetEnvironmentVariableW(L"TARVOK_TEST_INSTALLER_LOG", log_.c_str());
    installer_ = read_file(program_dir() + L"\\installer_recorder.exe");
    // An executable starts with "MZ"; a missing recorder reads as an empty string and stops the
    // test here.
    ASSERT_TRUE(installer_.starts_with("MZ"));
  }
  void TearDown() override {
    // The application is destroyed before its folder is removed.
    app_.reset();
    remove_tree(root_);
    DeleteFileW(log_.c_str());
  }

  // Serves the installer (as given) with a signature over `signed_bytes`, and its manifest.
  void publish(const std::string& served, const std::string& signed_bytes) {
    // The served file and the signed bytes are separate arguments, so passing different values
    // publishes a signature that does not match the download.
    write_file(files_ + L"\\setup.exe", served);
    // Version 0.3.0 is newer than the 0.2.12 that start configures, so a check finds an update.
    Json manifest = {{"version", "0.3.0"},
                     {"platforms",
                      {{"windows-x86_64",
                        {{"url", testsupport::trusted_url("/files/setup.exe")},
                         {"signature", key_.sign(signed_bytes)}}}}}};
    write_file(files_ + L"\\latest.json", manifest.dump());
  }

  // Builds the application with only the updater's check and download_and_install commands and
  // resources|close allowed. The updater config holds the manifest endpoint, the whole public-key
  // file in Base64, the basicUi install mode and one installer argument that contains a space.
  void start() {
    shell::AppContext ctx = testsupport::local_context(
        {.identifier = "org.keel.updater-windows-test",
         .product_name = "Tarvok",
         .version = "0.2.12",
         .local_keys = {"plugin:updater|check", "plugin:updater|download_and_install",
                        "plugin:resources|close"}});
    const std::string pub = key_.public_file();
    ctx.config.plugins["updater"] = {
        {"endpoints", Json::array({testsupport::trusted_url("/files/latest.json")})},
        {"pubkey", base64(pub.data(), pub.size())},
        {"windows", {{"installMode", "basicUi"}, {"installerArgs", {"/LOG=C:\\a b.txt"}}}}};
    shell::UpdaterParts parts;
    // The installer runner is given root_ as its folder; the tampered-installer test expects that
    // folder to stay empty.
    parts.installer = [root = narrow(root_)](const shell::UpdaterConfig& config) {
      return shell::make_installer_run(config.windows.value_or(shell::WindowsUpdaterConfig{}),
                                       {"", root});
    };
    shell::Builder builder;
    builder.plugin(shell::make_updater_plugin(std::move(parts)));
    auto backend = std::make_unique<HeadlessBackend>();
    // A non-owning pointer taken before the backend moves into the application. It stays valid
    // while app_ lives.
    backend_ = backend.get();
    auto app = builder.build(std::move(ctx), std::move(backend));
    ASSERT_TRUE(app) << app.message();
    app_ = std::move(*app);
    ASSERT_TRUE(backend_->run_until([&] { return app_->ready(); }));
  }

  // A call's settled answer: {"ok": bool, "value": ...}.
  Json call(const std::string& command, const Json& args) {
    // The request id is shared by every call in the process, so each call text carries a new id in
    // the array [id, command, args].
    static int id = 0;
    const std::string text =
        "[" + std::to_string(++id) + "," + Json(command).dump() + "," + args.dump() + "]";
    auto r = backend_->call("main", text);
    // Waits up to 60 seconds. An answer that never settles becomes {"ok": false, "value":
    // "unsettled"}.
    if (!backend_->run_until([&] { return r->settled(); }, std::chrono::seconds(60))) {
      return {{"ok", false}, {"value", "unsettled"}};
    }
    // A call the backend refused comes back with ok false and the refusal text after "refused: ".
    if (!r->answer) return {{"ok", false}, {"value", "refused: " + *r->refusal}};
    Json reply = Json::parse(*r->answer);
    // The reply's second element is the success flag and its third is the value.
    return {{"ok", reply[1]}, {"value", reply[2]}};
  }

  SigningKey key_;
  std::wstring files_;
  std::wstring root_;
  std::wstring log_;
  std::string installer_;
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::Application> app_;
};

TEST_F(UpdaterWindows, TheVerifiedInstallerRunsInTheConfiguredModeAndTheProgramEnds) {
  // The signature covers exactly the served bytes, so verification should pass.
  publish(installer_, installer_);
  start();
  const Json update = call("plugin:updater|check", Json::object());
  ASSERT_TRUE(update["ok"]) << update;
  ASSERT_EQ(update["value"]["version"], "0.3.0");
  const Json done = call("plugin:updater|download_and_install",
                         {{"rid", update["value"]["rid"]}, {"onEvent", 3}});
  // A successful install answers with a null value.
  ASSERT_EQ(done, Json({{"ok", true}, {"value", nullptr}}));

  std::string log;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 20 ms for up to 60 seconds, until the recorder's log ends with "end\n".
  while (!log.ends_with("end\n") && std::chrono::steady_clock::now() < deadline) {
    Sleep(20);
    log = read_file(log_);
  }
  // The log's first line is the installer's path, followed by one argument per line: "/BASICUI"
  // from the basicUi mode, then the configured argument intact with its space.
  const std::size_t first = log.find('\n');
  ASSERT_NE(first, std::string::npos) << "the installer did not run";
  EXPECT_TRUE(log.substr(0, first).ends_with("\\update.exe")) << log;
  EXPECT_EQ(log.substr(first + 1), "/BASICUI\n/LOG=C:\\a b.txt\nend\n");
  // After the installer starts, the application must end with status 0.
  EXPECT_TRUE(backend_->run_until([&] { return app_->exit_code().has_value(); }));
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(UpdaterWindows, ATamperedInstallerIsNeverRun) {
  std::string tampered = installer_;
  // Flips the lowest bit of the middle byte. The signature is still made over the untouched bytes.
  tampered[tampered.size() / 2] ^= 1;
  publish(tampered, installer_);
  start();
  const Json update = call("plugin:updater|check", Json::object());
  ASSERT_TRUE(update["ok"]) << update;
  const Json done = call("plugin:updater|download_and_install",
                         {{"rid", update["value"]["rid"]}, {"onEvent", 3}});
  ASSERT_FALSE(done["ok"]) << done;
  EXPECT_NE(done["value"].get<std::string>().find("signature"), std::string::npos) << done;
  // Nothing written into the runner's folder and no log file: the installer was never started.
  EXPECT_TRUE(empty_dir(root_));
  EXPECT_EQ(GetFileAttributesW(log_.c_str()), INVALID_FILE_ATTRIBUTES);
  // Runs whatever work is pending, so that an exit, if one were queued, would show in exit_code.
  backend_->run_pending();
  EXPECT_FALSE(app_->exit_code().has_value());
}

}  // namespace
