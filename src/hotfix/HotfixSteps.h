// The two deciding steps: walk the chain of control files, then sort the entries into patches
// to apply now, patches not open yet, and store updates, asking the user where needed.
#pragma once

#include <string>

#include "hotfix/HotfixService.h"

namespace vexa::hotfix {

class HotFixRequestPatchData : public BaseHotFixStep {
 public:
  explicit HotFixRequestPatchData(HotfixService* s) : BaseHotFixStep(s, HotfixStep::RequestPatchData, 0) {}
  void Run() override;
  void SendRequest(const std::string& version);
  void HotFixRequestCallback(const HFControlDataPtr& controlData, core::DateTime serverDate, HotfixError error,
                             const std::string& errorInfo);
  bool IsValidHFControlData(const HFControlDataPtr& controlData, std::string& targetVersion);

 private:
  // Each request's answer is taken only while it is the one this step is waiting for.
  int32_t requestSerial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~HotFixRequestPatchData() override { *alive_ = false; }
};

class HotFixCheck : public BaseHotFixStep {
 public:
  explicit HotFixCheck(HotfixService* s) : BaseHotFixStep(s, HotfixStep::Check, 3) {}
  void Run() override;
  bool IsPatchDataReachOpenTime(const HFPatchConfigDataPtr& data);

  static engine::Routine HandleAppStoreHotfix(HotFixCheck* self, HFPatchConfigDataPtr data);
  static engine::Routine HandleAppStoreRecommandHotfix(HotFixCheck* self, HFPatchConfigDataPtr data);
  static engine::Routine HandleResHotfix(HotFixCheck* self);
  static engine::Routine TipPreDownload(HotFixCheck* self);

 private:
  bool HasUsableStoreUrl(const HFPatchConfigDataPtr& data);
  static int64_t BytesToFetch(const HFPatchConfigDataPtr& data);
};

// True when the entry may chain: present, not None, with a target version.
bool IsValidForChaining(const HFPatchConfigDataPtr& data);

}  // namespace vexa::hotfix
