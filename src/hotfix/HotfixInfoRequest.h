// Fetches the control file of one resource version from a list of mirror addresses, in order,
// and reports exactly once on the main thread with the server's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/TimeUtil.h"
#include "hotfix/HotfixData.h"
#include "hotfix/HotfixEnums.h"

namespace vexa::hotfix {

class HotfixInfoRequest : public std::enable_shared_from_this<HotfixInfoRequest> {
 public:
  using FinishCallback =
      std::function<void(const HFControlDataPtr&, core::DateTime serverDate, HotfixError, const std::string&)>;

  HotfixInfoRequest(std::vector<std::string> urls, HotfixLocalConfigPtr LocalConfig, std::string ResVersion,
                    FinishCallback OnFinish, std::string refreshStr = "");
  void Start();

  // The control file address of `version` on base `baseUrl`.
  static std::string ControlFileUrl(const std::string& baseUrl, const std::string& channel, const std::string& version,
                                    const std::string& query);
  // "?Time=<year><month><day><hour><minute / step>" of the current UTC time.
  static std::string TimeQuery(int32_t urlRefreshParam);
  static std::string TimeQuery(int32_t urlRefreshParam, core::DateTime now);
  // The server's date header plus its age, in UTC; nullopt when absent or unparseable.
  static std::optional<core::DateTime> ServerDateFromHeaders(const std::string& date, const std::string& age);

  FinishCallback OnFinish;
  HotfixLocalConfigPtr LocalConfig;
  std::string ResVersion;
  HFControlDataPtr HFControlData;
  int32_t resultCode = -1;
  std::string resultJson;

 private:
  void Send();
  void MoveNext(HotfixError error, const std::string& text);
  void Done(HotfixError error, const std::string& text);

  std::vector<std::string> _serverUrls;
  std::string refreshStr;
  int32_t urlIndex = 0;
  std::optional<core::DateTime> serverDate;
  bool reported_ = false;
};

}  // namespace vexa::hotfix
