// The platform services of this runtime: whatever the start-up installed (the real SDKs on a
// device, the development platform in headless runs and tests).
#pragma once

#include <memory>

#include "sdk/platform/AdSdk.h"
#include "sdk/platform/StoreSdk.h"

namespace vexa::sdk {

struct PlatformServices {
  std::shared_ptr<ILoginSdk> login;
  std::shared_ptr<IPlayTimeKit> playTime;
  std::shared_ptr<IStoreUpdate> storeUpdate;
  std::shared_ptr<IAdSdk> ads;
};

class Platform {
 public:
  // Replaces the services of the current runtime. Main thread.
  static void Install(PlatformServices services);
  static bool IsInstalled();
  // Each throws InvalidOperationException when that service is not installed.
  static ILoginSdk& Login();
  static IPlayTimeKit& PlayTimeKit();
  static IStoreUpdate& StoreUpdate();
  static IAdSdk& Ads();
};

}  // namespace vexa::sdk
