// A waitable asset load for routines: `co_await op` keeps waiting until the load answers. The
// operation holds one count on the loaded asset until it is disposed (or destroyed).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asset/BundleRefs.h"
#include "engine/Assets.h"

namespace vexa::asset {

class AssetLoadOperation : public std::enable_shared_from_this<AssetLoadOperation> {
 public:
  using CompleteHandler = std::function<void(AssetLoadOperation&)>;

  // Starts a normal-priority load through the asset manager.
  static std::shared_ptr<AssetLoadOperation> Create(const std::string& assetPath, const engine::AssetType& type,
                                                    CompleteHandler complete);
  virtual ~AssetLoadOperation();

  virtual bool keepWaiting() const { return !_isDone; }
  virtual void Dispose();
  virtual void SetComplete(CompleteHandler complete);
  virtual void LoadFunction(const std::string& assetPath, const engine::AssetType& type);

  bool IsDone() const noexcept { return _isDone; }
  // The loaded asset, or nullptr (none loaded, or disposed).
  const AssetRefPtr& AssetRef() const noexcept { return _assetRef; }
  std::vector<CompleteHandler> Completed;

 protected:
  AssetLoadOperation() = default;
  void OnAssetLoadCallback(const AssetRefPtr& assetRef);
  // Starts the load; the callback keeps the operation alive until it answers.
  template <class Loader>
  void Start(Loader&& load, const std::string& assetPath, const engine::AssetType& type);

  bool _alreadyDisposed = false;
  AssetRefPtr _assetRef;
  bool _isDone = false;
};

// The urgent kind: the load runs at high priority.
class AssetLoadOperationUgent : public AssetLoadOperation {
 public:
  static std::shared_ptr<AssetLoadOperationUgent> Create(const std::string& assetPath, const engine::AssetType& type,
                                                         CompleteHandler complete);
  void SetComplete(CompleteHandler complete) override;
  void LoadFunction(const std::string& assetPath, const engine::AssetType& type) override;
};

}  // namespace vexa::asset
