#pragma once
// The application handle: cheap to copy; every handler, thread and task
// holds one. Behind it: configuration, paths, timing, SyncConfig, the sync
// coordination state and the shell.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/build_config.h"
#include "app/timing.h"
#include "platform/paths.h"
#include "shell/shell.h"
#include "sync/sync_config.h"

namespace vantrove {

struct AppContext {
  BuildConfig config;
  Paths paths;
  Timing timing;
  SyncConfig sync_config;
  SyncCoordination sync;
  std::shared_ptr<Shell> shell;  // absent in tests that need no window
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppContext> ctx) : ctx_(std::move(ctx)) {}

  static AppHandle create(BuildConfig config, Paths paths, Timing timing = {},
                          std::shared_ptr<Shell> shell = nullptr) {
    auto ctx = std::make_shared<AppContext>();
    ctx->config = std::move(config);
    ctx->paths = std::move(paths);
    ctx->timing = timing;
    ctx->shell = std::move(shell);
    return AppHandle(std::move(ctx));
  }

  AppContext& ctx() const { return *ctx_; }
  const BuildConfig& config() const { return ctx_->config; }
  const Paths& paths() const { return ctx_->paths; }
  const Timing& timing() const { return ctx_->timing; }
  SyncConfig& sync_config() const { return ctx_->sync_config; }
  SyncCoordination& sync() const { return ctx_->sync; }
  Shell* shell() const { return ctx_->shell.get(); }

 private:
  std::shared_ptr<AppContext> ctx_;
};

}  // namespace vantrove
