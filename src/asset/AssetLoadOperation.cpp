/*
 * Wraps one callback-style asset load in an object that can be waited on. Create registers the
 * handler and starts the load; the answer arrives in OnAssetLoadCallback, which marks the
 * operation done, takes a count on the asset and runs the handlers. Dispose returns that count
 * once, however often it is called.
 */
#include "asset/AssetLoadOperation.h"

#include "asset/AssetManager.h"

namespace vexa::asset {

std::shared_ptr<AssetLoadOperation> AssetLoadOperation::Create(const std::string& assetPath,
                                                               const engine::AssetType& type,
                                                               CompleteHandler complete) {
  // A shared_ptr must own the operation before LoadFunction, since Start calls shared_from_this.
  // The handler goes in first in case the load answers within the call.
  std::shared_ptr<AssetLoadOperation> op(new AssetLoadOperation());
  op->SetComplete(std::move(complete));
  op->LoadFunction(assetPath, type);
  return op;
}

AssetLoadOperation::~AssetLoadOperation() {
  AssetLoadOperation::Dispose();
}

void AssetLoadOperation::Dispose() {
  if (_alreadyDisposed) return;
  _alreadyDisposed = true;
  if (_assetRef) _assetRef->Release();
  _assetRef.reset();
}

void AssetLoadOperation::SetComplete(CompleteHandler complete) {
  if (complete) Completed.push_back(std::move(complete));
}

template <class Loader>
void AssetLoadOperation::Start(Loader&& load, const std::string& assetPath, const engine::AssetType& type) {
  std::shared_ptr<AssetLoadOperation> self = shared_from_this();
  load(
      assetPath, type, [self](const AssetRefPtr& ref, const std::any&) { self->OnAssetLoadCallback(ref); }, std::any());
}

void AssetLoadOperation::LoadFunction(const std::string& assetPath, const engine::AssetType& type) {
  // LoadAssetAsync is overloaded and cannot be passed by name alone, so a generic lambda forwards
  // the arguments and lets the overload be chosen.
  Start([](auto&&... a) { AssetManager::LoadAssetAsync(std::forward<decltype(a)>(a)...); }, assetPath, type);
}

void AssetLoadOperation::OnAssetLoadCallback(const AssetRefPtr& assetRef) {
  // Set even after Dispose, so a waiter still ends; a disposed operation then takes no count, as
  // nothing would return it.
  _isDone = true;
  if (_alreadyDisposed) return;
  _assetRef = assetRef;
  if (_assetRef) _assetRef->Retain();
  // Handlers run from a copy, so one may add to Completed. They also run after a failed load, with
  // AssetRef null.
  for (const CompleteHandler& handler : std::vector<CompleteHandler>(Completed)) handler(*this);
}

std::shared_ptr<AssetLoadOperationUgent> AssetLoadOperationUgent::Create(const std::string& assetPath,
                                                                         const engine::AssetType& type,
                                                                         CompleteHandler complete) {
  std::shared_ptr<AssetLoadOperationUgent> op(new AssetLoadOperationUgent());
  op->SetComplete(std::move(complete));
  op->LoadFunction(assetPath, type);
  return op;
}

void AssetLoadOperationUgent::SetComplete(CompleteHandler complete) {
  AssetLoadOperation::SetComplete(std::move(complete));
}

void AssetLoadOperationUgent::LoadFunction(const std::string& assetPath, const engine::AssetType& type) {
  Start([](auto&&... a) { AssetManager::LoadAssetUrgent(std::forward<decltype(a)>(a)...); }, assetPath, type);
}

}  // namespace vexa::asset
