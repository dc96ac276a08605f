// A fresh runtime with bundles built in-process from a small content folder by the pack
// library, served from two plain folders (shipped and writable) or from a mounted app archive.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "asset/AssetBundleLoader.h"
#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "asset/pack/BundlePack.h"
#include "base/Exceptions.h"
#include "support/RuntimeFixture.h"

namespace vexa::asset::test {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

// Stands in for the subpackage download service: bundles it knows wait until the test
// finishes them; unknown ones fail at once, inside the call, as the real service does.
class FakeDownloadService : public IBundleDownloadService {
 public:
  std::set<std::string> known;
  std::map<std::string, std::vector<DownloadCallback>> pending;
  std::vector<std::string> requested;
  std::string chunkListName = "d41d8cd9_chunklist.json";

  void AddUrgentBundleDownloadTask(const std::string& bundleName, DownloadCallback callback) override {
    requested.push_back(bundleName);
    if (!known.count(bundleName)) {
      callback(bundleName, 4);
      return;
    }
    pending[bundleName].push_back(std::move(callback));
  }
  // Reports the end of a download (the test writes the file first when it succeeds).
  void Finish(const std::string& bundleName, int32_t error = 0) {
    auto callbacks = std::move(pending[bundleName]);
    pending.erase(bundleName);
    for (auto& cb : callbacks) cb(bundleName, error);
  }
  std::optional<BundleInfo> TryGetBundleInfo(const std::string& bundleName) override {
    if (!known.count(bundleName)) return std::nullopt;
    return BundleInfo{1234, "chunk_7.bytes"};
  }
  std::string ChunkListName() override { return chunkListName; }
  void DownloadSubpackage(int32_t, DownloadingProgressCallback, double, bool, const std::vector<std::string>&,
                          bool) override {}
  void Pause() override {}
  void SetLimitSpeed(double) override {}
  void SetAllowBackgroundDownload(bool allowed) override { background = allowed; }
  void SetAllowCarrierDataNetwork(bool allowed) override { carrier = allowed; }
  void SetSucNotificationStr(const std::string&) override {}
  void SetFailNotificationStr(const std::string&) override {}
  void SetKeepAliveNotificationStr(const std::string&) override {}
  std::map<std::string, int64_t> GetTag2SizeDic() override { return {{"tag1", 10}}; }
  bool IsSubpackageReady(const std::optional<std::string>&) override { return false; }
  bool IsHardDiskEnough() override { return false; }
  int64_t CalcUnCompleteChunkSizeForTag(const std::string&) override { return 5; }
  int64_t GetSizeToDownloadOfTag(const std::string&) override { return 6; }
  int64_t GetTagSize(const std::string&) override { return 7; }
  void GetSubPackageSize(int64_t& total, int64_t& complete) override {
    total = 100;
    complete = 40;
  }
  void SetTagStatusObserver(TagStatusObserver) override {}
  bool background = false, carrier = false;
};

class AssetTest : public vexa::test::RuntimeFixture {
 protected:
  fs::path Content() const { return root_ / "content"; }
  fs::path Inner() const { return root_ / "inner"; }
  fs::path Outer() const { return root_ / "outer"; }

  void Put(const std::string& rel, const std::string& text) { WriteFile(Content() / rel, text); }
  void PutSetting(const std::string& json) { Put(AssetManager::kSettingPath, json); }
  // Text assets "<bundle>/<name>" for each name, in a bundle of that name.
  pack::BundleRecipe TextBundle(const std::string& bundle, const std::vector<std::string>& names,
                                std::vector<std::string> deps = {}) {
    pack::BundleRecipe recipe{bundle, {}, std::move(deps)};
    for (const auto& n : names) {
      Put(bundle + "/" + n + ".txt", bundle + ":" + n);
      recipe.assets.push_back(bundle + "/" + n);
    }
    return recipe;
  }
  // Builds the bundles into the shipped folder and points the index at the two folders.
  pack::BundleBuildResult Build(const pack::BundlesConfig& config) {
    fs::create_directories(Content());
    auto result = pack::BuildBundles(Content().string(), config, Inner().string());
    // The settings file lives with the content; copy it beside the bundles as the pack tool would.
    if (fs::exists(Content() / AssetManager::kSettingPath)) {
      fs::create_directories((Inner() / AssetManager::kSettingPath).parent_path());
      fs::copy_file(Content() / AssetManager::kSettingPath, Inner() / AssetManager::kSettingPath,
                    fs::copy_options::overwrite_existing);
    }
    AssetBundleUtils::SetStorage(std::make_shared<FolderBundleStorage>(Inner().string(), Outer().string()));
    return result;
  }
  // A download service for loaders made after this call.
  FakeDownloadService* UseDownloadService() {
    auto* raw = new FakeDownloadService();
    SetBundleDownloadServiceFactory([raw](const std::shared_ptr<AssetBundleLoaderSetting>&) {
      return std::unique_ptr<IBundleDownloadService>(raw);
    });
    return raw;
  }
  AssetBundleLoader& Loader() { return *dynamic_cast<AssetBundleLoader*>(AssetManager::Loader()); }
  std::string BundleFile(const std::string& bundle) const {
    return (Inner() / AssetBundleUtils::RelativeBundlePath(bundle, true)).string();
  }
  // Callback that records (object text or "<none>", param) and optionally retains.
  struct Answer {
    std::string text;
    int32_t countSeen = -1;
    std::any param;
  };
  AssetLoadCallback Record(std::vector<Answer>& out, bool retain = false) {
    return [&out, retain](const AssetRefPtr& ref, const std::any& param) {
      Answer a;
      a.param = param;
      if (ref) {
        auto text = std::dynamic_pointer_cast<engine::TextAsset>(ref->AssetObject());
        a.text = text ? text->text() : "<object>";
        a.countSeen = ref->RefCount();
        if (retain) ref->Retain();
      } else {
        a.text = "<none>";
      }
      out.push_back(std::move(a));
    };
  }
  const engine::AssetType& Text() const { return engine::AssetType::Of<engine::TextAsset>(); }
};

}  // namespace vexa::asset::test
