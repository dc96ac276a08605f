/*
 * Builds the engine runtime a test runs on and steps it frame by frame. Starting makes a new clock
 * and log sink, while the folders under root_ stay, so a restart finds the earlier data.
 */
#include "support/RuntimeFixture.h"

#include <cstdlib>

namespace vexa::test {

namespace fs = std::filesystem;

void RuntimeFixture::StartRuntime() {
  log_ = std::make_shared<engine::CaptureSink>();
  clock_ = std::make_shared<engine::VirtualClock>();
  engine::RuntimeConfig config;
  config.dataPath = (root_ / "app.apk").string();
  config.persistentDataPath = persistentPath().string();
  config.buildGUID = "test-build";
  config.clock = clock_;
  config.logSinks = {log_};
  if (const char* verbose = std::getenv("VEXA_TEST_LOG"); verbose && *verbose)
    config.logSinks.push_back(std::make_shared<engine::StderrSink>());
  // Comes after the defaults so that an override can replace them, and before the config is moved
  // into the runtime.
  Configure(config);
  runtime_ = std::make_unique<engine::Runtime>(std::move(config));
}

void RuntimeFixture::StopRuntime() {
  runtime_.reset();
}

void RuntimeFixture::RestartRuntime() {
  StopRuntime();
  StartRuntime();
}

void RuntimeFixture::Tick(int frames, double dt) {
  for (int i = 0; i < frames; ++i) runtime_->Tick(dt);
}

}  // namespace vexa::test
