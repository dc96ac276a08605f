// What the game needs of the store platform, by kind: the login SDK, the play-time limit kit for
// minors and the store update check. A device build implements these over the platform's own
// SDKs; headless runs and tests use the development platform. Completions may arrive on any
// thread: callers hand them to the main thread themselves.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/Exceptions.h"

namespace vexa::sdk {

// The platform's error type: a numeric code and the platform's message.
class PlatformException : public vexa::Exception {
 public:
  PlatformException(int32_t code, const std::string& message) : Exception(message), code_(code) {}
  const char* TypeName() const noexcept override { return "PlatformException"; }
  int32_t code() const noexcept { return code_; }

 private:
  int32_t code_;
};

// A signed-in player: the platform's object id and its key-value store, where "nickname" and
// "avatar" are usually (but not always) strings.
struct StoreUser {
  std::string objectId;
  nlohmann::json attributes = nlohmann::json::object();

  // The string value of a key, or none when absent or of another type.
  std::optional<std::string> StringAttribute(const std::string& key) const;
  // One line for logs: {"objectId":...,"nickname":...,"avatar":...}.
  std::string ToString() const;
};

// The platform's region codes.
enum class StoreRegion : int32_t { MainlandChina = 0, Global = 1 };

struct LoginConfig {
  std::string clientId;
  std::string clientToken;
  std::string serverUrl;
  StoreRegion region = StoreRegion::MainlandChina;
};

// A completed user request: a user (or none: nobody signed in) or an error.
using UserCallback = std::function<void(std::optional<StoreUser> user, std::exception_ptr error)>;
using DoneCallback = std::function<void(std::exception_ptr error)>;

class ILoginSdk {
 public:
  virtual ~ILoginSdk() = default;
  virtual void Init(const LoginConfig& config) = 0;
  // The player signed in on this device, or none.
  virtual void GetCurrentUser(UserCallback done) = 0;
  // Shows the platform's login; the error is a PlatformException (80002: the player cancelled).
  virtual void LoginWithPlatformAccount(UserCallback done) = 0;
  virtual void Logout(DoneCallback done) = 0;
};

struct PlayTimeKitConfig {
  std::string clientId;
  bool useTimeLimit = true;
  bool usePaymentLimit = true;
  bool showSwitchAccount = false;
};

class IPlayTimeKit {
 public:
  virtual ~IPlayTimeKit() = default;
  // The handlers receive the kit's messages (a numeric code) and its error texts.
  virtual void Init(const PlayTimeKitConfig& config, std::function<void(int32_t code)> onMessage,
                    std::function<void(std::string error)> onError) = 0;
  virtual void Startup(bool useStoreLogin, const std::string& loginId) = 0;
  // The player was admitted and enters the game.
  virtual void EnterGame() = 0;
};

class IStoreUpdate {
 public:
  virtual ~IStoreUpdate() = default;
  // Opens the platform's page for the game (a web page where the store app is missing); the
  // answer says whether a page was opened.
  virtual void UpdateGameAndFailToWeb(const std::string& appId,
                                      std::function<void(bool opened, std::exception_ptr)> done) = 0;
};

}  // namespace vexa::sdk
