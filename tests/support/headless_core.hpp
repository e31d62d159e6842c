// The application core built on the in-memory backend, for tests that drive it with page calls:
// start-up until ready, the settled reply of a call, and a resource whose lifetime a test can
// watch; the context to start it with is in local_context.hpp.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "headless/headless_backend.hpp"
#include "shell/builder.hpp"
#include "support/local_context.hpp"

namespace testsupport {

// Holds a copy of the token: its use count tells how many are still alive.
struct Held final : shell::Resource {
  explicit Held(std::shared_ptr<int> token) : token(std::move(token)) {}
  std::shared_ptr<int> token;
};

class HeadlessCoreTest : public ::testing::Test {
 protected:
  // Builds the application on a fresh in-memory backend and runs it until it is ready.
  void start(shell::Builder& builder, shell::AppContext context) {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    auto app = builder.build(std::move(context), std::move(backend));
    ASSERT_TRUE(app) << app.message();
    app_ = std::move(*app);
    ASSERT_TRUE(backend_->run_until([&] { return app_->ready(); }));
  }

  // The reply of a call once the main thread ran what it was posted: the answer's text,
  // "refused: <why>" or "unsettled".
  std::string settled(const std::shared_ptr<shell::headless::ReplyRecord>& r) {
    backend_->run_until([&] { return r->settled(); });
    if (r->answer) return *r->answer;
    if (r->refusal) return "refused: " + *r->refusal;
    return "unsettled";
  }

  // A resource of the calling page that holds token.
  bool hold(shell::Invoke& call) {
    auto rid = call.app->add_resource(call, std::make_shared<Held>(token));
    if (!rid) {
      call.resolver.reject(shell::Json(rid.message()));
    } else {
      call.resolver.resolve(*rid);
    }
    return true;
  }

  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::Application> app_;
  std::shared_ptr<int> token = std::make_shared<int>(0);
};

}  // namespace testsupport
