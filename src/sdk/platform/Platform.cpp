#include "sdk/platform/Platform.h"

#include "base/Exceptions.h"
#include "core/VexaCore.h"
#include "engine/Runtime.h"

namespace vexa::sdk {

namespace {

struct PlatformState : engine::RuntimeState {
  // Platform threads post to the dispatcher until they are joined, so its state must be
  // created first (and so destroyed after this one).
  PlatformState() { (void)core::VexaCore::IsApplicationQuit(); }
  PlatformServices services;
};

PlatformServices& Services() {
  return engine::Runtime::Current().State<PlatformState>().services;
}

template <class T>
T& Required(const std::shared_ptr<T>& service, const char* name) {
  if (!service) throw vexa::InvalidOperationException(std::string("no ") + name + " is installed on this platform");
  return *service;
}

}  // namespace

void Platform::Install(PlatformServices services) {
  // The previous services go after the new ones are in place: their destructors may join
  // threads whose last callbacks look the platform up.
  PlatformServices old = std::exchange(Services(), std::move(services));
}

bool Platform::IsInstalled() {
  const PlatformServices& s = Services();
  return s.login || s.playTime || s.storeUpdate || s.ads;
}

ILoginSdk& Platform::Login() {
  return Required(Services().login, "login SDK");
}
IPlayTimeKit& Platform::PlayTimeKit() {
  return Required(Services().playTime, "play-time limit kit");
}
IStoreUpdate& Platform::StoreUpdate() {
  return Required(Services().storeUpdate, "store update check");
}
IAdSdk& Platform::Ads() {
  return Required(Services().ads, "advertising SDK");
}

}  // namespace vexa::sdk
