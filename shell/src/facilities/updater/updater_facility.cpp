// The self-update facility: "check" reads the update manifest, "download" fetches and verifies
// the artifact of a newer version, "install" puts it in place; "download_and_install" does both.
// Network and disk work run on threads of the facility's own, so a long download never holds the
// shared task workers; an update is a resource of the page that checked, and closing it cancels
// its download.
#include "updater_facility.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "artifact_download.hpp"
#include "minisign.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"
#include "shell/semver.hpp"
#include "shell/updater_settings.hpp"
#include "update_manifest.hpp"

namespace shell {
namespace {

// Body limits: 4 MiB for a manifest and 1 GiB for an artifact.
constexpr std::uint64_t kManifestCap = 4u << 20;
constexpr std::uint64_t kArtifactCap = 1u << 30;
constexpr std::chrono::milliseconds kDefaultCheckTimeout{30'000};
// The download fails once it stays too slow for this long.
constexpr std::chrono::seconds kStallTime{30};
constexpr std::chrono::milliseconds kProgressEvery{50};

// One update found by "check", shared by the page's handle and the threads working on it.
struct UpdateState {
  // mutex guards busy and artifact; cancel is set by the handle's destructor or by stop_workers
  // and is read during a download.
  UpdateManifest manifest;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  bool busy = false;  // a download or install is running
  std::optional<StagedArtifact> artifact;
};

// What the page's resource id refers to; closing it cancels what runs on the update.
class UpdateHandle final : public Resource {
 public:
  explicit UpdateHandle(std::shared_ptr<UpdateState> state) : state(std::move(state)) {}
  // Closing the page's resource cancels a running download; the state itself lives on while a
  // worker still holds its shared_ptr.
  ~UpdateHandle() override { state->cancel.store(true); }
  std::shared_ptr<UpdateState> state;
};

void reject(Invoke& call, const std::string& text) {
  call.resolver.reject(Json(text));
}

// Accepts only an unsigned number that fits ResourceId; anything else gets a type error that names
// "u32".
Result<ResourceId> read_rid(const Json& value) {
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= std::numeric_limits<ResourceId>::max()) {
    return static_cast<ResourceId>(value.get<std::uint64_t>());
  }
  return make_error(invalid_type_text(value, "u32"));
}

Result<std::uint64_t> read_channel_id(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  return make_error(invalid_type_text(value, "a channel id"));
}

class UpdaterFacility final : public Plugin {
 public:
  explicit UpdaterFacility(UpdaterParts parts) : parts_(std::move(parts)) {}
  // Joins every worker, so no thread outlives the this pointer that their lambdas capture.
  ~UpdaterFacility() override { stop_workers(); }

  std::string_view name() const override { return "updater"; }

  Result<void> setup(AppHandle& app, const AppContext& context) override {
    (void)app;
    auto settings = read_updater_settings(context.config.plugins);
    if (!settings) return settings.error();
    config_ = std::move(*settings);
    // An unusable key does not fail setup: it is kept as an error, and "download" later refuses
    // with its message.
    key_ = read_minisign_public_key_base64(config_.pubkey);
    // With no configured version "0.0.0" is used; if parsing fails, the error is stored and
    // "check" rejects with it.
    const std::string version = context.config.version.value_or("0.0.0");
    current_ = SemVer::parse(version);
    user_agent_ = context.config.product_name.value_or("Keel") + "/" + version;
    installer_ = parts_.installer(config_);
    return {};
  }

  bool handle(std::string_view command, Invoke& call) override {
    // Maps each command name to the member function that answers it.
    static constexpr std::array<Command, 4> kCommands{{
        {"check", &UpdaterFacility::check},
        {"download", &UpdaterFacility::download},
        {"install", &UpdaterFacility::install},
        {"download_and_install", &UpdaterFacility::download_and_install},
    }};
    for (const Command& c : kCommands) {
      if (command == c.name) {
        (this->*c.run)(call);
        // true tells the caller this plugin took the command; false lets another plugin try it.
        return true;
      }
    }
    return false;
  }

  void release() override { stop_workers(); }

 private:
  struct Command {
    std::string_view name;                       // after "plugin:updater|"
    void (UpdaterFacility::*run)(Invoke& call);  // answers the call, now or later
  };

  // ---- check ----

  void check(Invoke& call) {
    // These checks run on the calling thread, so a bad call is rejected before any thread starts.
    auto timeout = read_timeout(call);
    if (!timeout) return reject(call, timeout.message());
    if (!current_) return reject(call, "the running version is unknown: " + current_.message());
    if (config_.endpoints.empty()) return reject(call, "no update endpoint is configured");
    start_worker([this, timeout = *timeout, call = std::move(call)]() mutable {
      auto found = fetch_manifest(timeout);
      if (!found) return reject(call, found.message());
      // A version equal to or older than the running one resolves to null, meaning no update.
      if (!(found->version > *current_)) {
        call.resolver.resolve(nullptr);
        return;
      }
      auto state = std::make_shared<UpdateState>();
      state->manifest = std::move(*found);
      // Registers the state so that stop_workers can cancel it.
      watch(state);
      AppHandle* app = call.app;
      // Resources are kept on the main thread.
      app->post([this, state, call = std::move(call)]() mutable {
        // The handle owns a shared_ptr to the state, which ties the update's lifetime to the
        // page's resource.
        auto rid = call.app->add_resource(call, std::make_shared<UpdateHandle>(state));
        if (!rid) return reject(call, rid.message());
        const UpdateManifest& m = state->manifest;
        Json answer = Json::object();
        answer["rid"] = *rid;
        answer["currentVersion"] = current_->to_string();
        answer["version"] = m.version.to_string();
        answer["date"] = m.pub_date ? Json(*m.pub_date) : Json(nullptr);
        // body is null only when the document has no "notes" member; "notes": null gives an empty
        // text.
        answer["body"] = m.raw.contains("notes") ? Json(m.notes) : Json(nullptr);
        answer["rawJson"] = m.raw;
        call.resolver.resolve(answer);
      });
    });
  }

  // A missing payload, a non-object payload, or a missing or null "timeout" gives the 30 s
  // default; values above 86,400,000 ms (one day) are refused.
  Result<std::chrono::milliseconds> read_timeout(const Invoke& call) {
    const Json* args = std::get_if<Json>(&call.payload);
    if (args == nullptr || !args->is_object()) return kDefaultCheckTimeout;
    const auto it = args->find("timeout");
    if (it == args->end() || it->is_null()) return kDefaultCheckTimeout;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 86'400'000u) {
      return make_error(invalid_args_text(call.command, "timeout",
                                          invalid_type_text(*it, "a number of milliseconds")));
    }
    return std::chrono::milliseconds(it->get<std::uint64_t>());
  }

  // The first endpoint that answers; its manifest must be sound.
  Result<UpdateManifest> fetch_manifest(std::chrono::milliseconds timeout) {
    // Collects each endpoint's failure, joined by "; ", for the final error.
    std::string faults;
    auto client = parts_.http_client();
    for (const Url& endpoint : config_.endpoints) {
      HttpRequest request;
      request.url = endpoint.href();
      request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent_}};
      request.allow_http = config_.dangerous_insecure_transport_protocol;
      request.max_body_bytes = kManifestCap;
      request.timeout = timeout;
      // The connect timeout never exceeds the overall timeout.
      request.connect_timeout = std::min(timeout, request.connect_timeout);
      std::string text;
      HttpReceiver receiver;
      receiver.chunk = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
      };
      // stopping_ lets shutdown abort a fetch that is still running.
      auto head = client->get(request, receiver, stopping_);
      // The first request that succeeds decides the result, even when its manifest is then
      // refused; the next endpoint is tried only after a failed request.
      if (head) {
        return read_update_manifest(text, update_target(),
                                    config_.dangerous_insecure_transport_protocol);
      }
      faults += (faults.empty() ? "" : "; ") + head.message();
    }
    return make_error("the update manifest could not be fetched: " + faults);
  }

  // ---- download and install ----

  void download(Invoke& call) { start_update_work(call, true, false); }
  // Installs only an artifact that an earlier "download" stored.
  void install(Invoke& call) { start_update_work(call, false, true); }
  void download_and_install(Invoke& call) { start_update_work(call, true, true); }

  // Reads "rid", and "onEvent" only when fetching, then resolves the resource and marks the update
  // busy; every refusal happens before a thread starts.
  void start_update_work(Invoke& call, bool fetch, bool put_in_place) {
    auto rid = read_arg<ResourceId>(call, "rid", &read_rid);
    if (!rid) return reject(call, rid.message());
    Channel events;
    if (fetch) {
      auto id = read_arg<std::uint64_t>(call, "onEvent", &read_channel_id);
      if (!id) return reject(call, id.message());
      auto channel = call.app->channel(call, *id);
      if (!channel) return reject(call, channel.message());
      events = std::move(*channel);
    }
    auto object = call.app->resource(call, *rid);
    if (!object) return reject(call, object.message());
    auto* handle = dynamic_cast<UpdateHandle*>(object->get());
    if (handle == nullptr)
      return reject(call, "resource id " + std::to_string(*rid) + " is not an update");
    std::shared_ptr<UpdateState> state = handle->state;
    // The key is needed only to verify a download; installing a stored artifact goes ahead without
    // it.
    if (fetch && !key_) return reject(call, "the update key is unusable: " + key_.message());
    {
      // busy is tested and set under one lock, so of two calls on the same update only the first
      // runs and the second is rejected.
      std::lock_guard lock(state->mutex);
      if (state->busy) {
        return reject(call, "this update is already being downloaded or installed");
      }
      if (!fetch && !state->artifact) {
        return reject(call, "this update has not been downloaded and verified yet");
      }
      state->busy = true;
    }
    // The lambda keeps its own copy of the state's shared_ptr, so the work can finish even after
    // the page closes the handle.
    start_worker([this, state, events, fetch, put_in_place, call = std::move(call)]() mutable {
      auto done = run_update_work(*state, events, fetch, put_in_place);
      {
        std::lock_guard lock(state->mutex);
        // busy is cleared before the call is answered, so the page may start another call as soon
        // as its promise settles.
        state->busy = false;
      }
      if (!done) return reject(call, done.message());
      call.resolver.resolve(nullptr);
      // For an installer that replaces the running program, the exit is posted to the main thread
      // after the call resolves.
      if (put_in_place && installer_->ends_program()) {
        AppHandle* app = call.app;
        app->post([app] { app->exit(0); });
      }
    });
  }

  Result<void> run_update_work(UpdateState& state, const Channel& events, bool fetch,
                               bool put_in_place) {
    if (fetch) {
      HttpRequest request;
      request.url = state.manifest.url.href();
      request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent_}};
      request.allow_http = config_.dangerous_insecure_transport_protocol;
      request.max_body_bytes = kArtifactCap;
      request.low_speed_time = kStallTime;
      DownloadEvents on;
      // contentLength is null when the length is unknown.
      on.started = [&](std::optional<std::uint64_t> length) {
        events.send({{"event", "Started"},
                     {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
      };
      // A fast download would queue thousands of messages on the main loop: the page hears of
      // progress at most every kProgressEvery, the chunk lengths still adding up to the whole.
      std::size_t unsent = 0;
      // Set one period in the past so the first chunk's progress goes out at once.
      auto last_sent = std::chrono::steady_clock::now() - kProgressEvery;
      const auto send_progress = [&] {
        events.send({{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
        unsent = 0;
      };
      // For example, with a chunk arriving every millisecond, about fifty chunk lengths are summed
      // into each Progress message.
      on.progress = [&](std::size_t n) {
        unsent += n;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_sent < kProgressEvery) return;
        last_sent = now;
        send_progress();
      };
      on.finished = [&] {
        // The remainder is sent before Finished, so the chunkLength values add up to the whole
        // download.
        if (unsent > 0) send_progress();
        events.send({{"event", "Finished"}});
      };
      auto client = parts_.http_client();
      auto artifact = download_verified_artifact(*client, request, *key_, state.manifest.signature,
                                                 on, state.cancel);
      if (!artifact) {
        // After a cancel, the failure is reported as the update being closed instead of as the
        // underlying error.
        if (state.cancel.load()) return make_error("the update was closed during its download");
        return artifact.error();
      }
      // Stored under the lock; a later "install" call finds it here.
      std::lock_guard lock(state.mutex);
      state.artifact = std::move(*artifact);
    }
    // "download" alone ends here with the artifact stored.
    if (!put_in_place) return {};
    // Never a downgrade, whatever the manifest said when it was checked.
    if (!(state.manifest.version > *current_)) {
      return make_error("version " + state.manifest.version.to_string() +
                        " is not newer than the running " + current_->to_string());
    }
    // While busy, nothing else touches the artifact: no need to hold the lock while installing.
    const StagedArtifact* artifact = nullptr;
    {
      std::lock_guard lock(state.mutex);
      // Without a fetch, start_update_work already checked that an artifact exists; with a fetch,
      // it was stored just above.
      artifact = &*state.artifact;
    }
    return installer_->install(*artifact);
  }

  // ---- threads ----

  struct Worker {
    // done is set once the work returns, so start_worker can join finished threads without
    // blocking.
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Runs work on a thread of its own; threads that have finished are joined on the way.
  template <class F>
  void start_worker(F work) {
    std::lock_guard lock(workers_mutex_);
    // Joining a thread whose done flag is set returns at once.
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([work = std::move(work), done]() mutable {
                          work();
                          done->store(true);
                        }),
                        done});
  }

  void watch(const std::shared_ptr<UpdateState>& state) {
    std::lock_guard lock(workers_mutex_);
    // Expired entries are pruned on each call, so the list grows only with live updates.
    std::erase_if(states_, [](const std::weak_ptr<UpdateState>& s) { return s.expired(); });
    states_.push_back(state);
  }

  // Cancels what runs and waits for it: the process is about to end.
  void stop_workers() {
    // Set first so that a manifest fetch in progress sees it; then each live update is cancelled.
    stopping_.store(true);
    std::vector<Worker> workers;
    {
      std::lock_guard lock(workers_mutex_);
      for (auto& weak : states_) {
        if (auto state = weak.lock()) state->cancel.store(true);
      }
      // Joins happen outside the lock: a "check" worker calls watch(), which takes workers_mutex_,
      // so joining while holding it could deadlock.
      workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
  }

  UpdaterParts parts_;
  UpdaterConfig config_;
  // The defaults make a use before setup fail with a plain message.
  Result<MinisignPublicKey> key_ = make_error("no update key");
  Result<SemVer> current_ = make_error("not set up");
  std::string user_agent_;
  std::unique_ptr<UpdateInstaller> installer_;
  std::atomic<bool> stopping_{false};
  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
  std::vector<std::weak_ptr<UpdateState>> states_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterParts parts) {
  return std::make_unique<UpdaterFacility>(std::move(parts));
}

// Uses the default parts: the standard HTTP client and the installer for the running program.
std::unique_ptr<Plugin> make_updater_plugin() {
  return make_updater_plugin(UpdaterParts{});
}

}  // namespace shell
