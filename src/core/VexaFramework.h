// The framework's entry: runs the launcher chain once per process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/FlagEnum.h"

namespace vexa::core {

enum class VexaLaunchErrorFlag : int32_t {
  None = 0,
  CLEAR_OUTPACKAGE_ERROR = 1,
  COVERLY_INSTALLATION_ERROR = 2,
};
VEXA_FLAG_ENUM(VexaLaunchErrorFlag)

class VexaException : public vexa::ApplicationException {
 public:
  VexaException() : ApplicationException("Exception of type 'Vexa.VexaException' was thrown.") {}
  explicit VexaException(const std::string& message) : ApplicationException(message) {}
  const char* TypeName() const noexcept override { return "VexaException"; }
};

class ILauncher {
 public:
  virtual ~ILauncher() = default;
  virtual VexaLaunchErrorFlag Execute() = 0;
};

class VexaFramework {
 public:
  using LauncherFactory = std::function<std::shared_ptr<ILauncher>()>;

  static VexaLaunchErrorFlag Start();

  // The launchers of the current runtime, in run order; starts as the default launchers.
  static std::vector<std::shared_ptr<ILauncher>>& m_ListLauncher();
  static std::function<void()>& m_OnComplete();
  static bool m_IsStart();

  // Subsystems add their launcher to the defaults once per process (the file system does).
  // Every new runtime starts with one launcher from each factory, in registration order.
  static void AddDefaultLauncher(const std::string& name, LauncherFactory factory);

 private:
  static VexaLaunchErrorFlag ExecuteLauncher();
};

// The main thread's id as the runtime numbers threads.
class AndroidJNIUtil {
 public:
  static constexpr int32_t kNotCaptured = INT32_MIN;
  static void InitMainThreadID();
  static int32_t _mainThreadID();

 private:
  static int32_t GetMainThreadID();
};

// Small, stable per-thread numbers (1 for the first thread that asks).
int32_t CurrentManagedThreadId();

}  // namespace vexa::core
