// Asset bundles: our own container of named, typed objects (bundle.fbs). A bundle opens from a
// plain file, from a file at a byte offset, or from an "<archive>!/<entry>" location, either at
// once or on the engine's bundle worker with a priority; its objects load the same two ways.
// Asynchronous work reports through AsyncOperation objects that the main thread polls (or
// forces to finish by asking for their result); an open may also name a hook that runs when it
// is done, so its owner learns of it without polling.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Object.h"

namespace vexa::engine {

namespace detail {
struct BundleContent;
class BundleSystem;
}  // namespace detail

// A byte range of a real file where a bundle starts.
struct BundleFileLocation {
  std::string file;
  uint64_t offset = 0;
};

// Resolves locations the engine cannot open as plain files ("<archive>!/<entry>", a stored
// entry of a zip archive) into a file and the offset where the entry's data starts.
using BundleLocationResolver = std::function<std::optional<BundleFileLocation>(const std::string& location)>;
// Installs the resolver of the current runtime (the file system does this when it mounts).
void SetBundleLocationResolver(BundleLocationResolver resolver);

// Work that runs on the bundle worker. Higher priorities run first; equal ones in request order.
class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
 public:
  virtual ~AsyncOperation() = default;
  bool isDone() const noexcept { return state_.load(std::memory_order_acquire) == kDone; }
  float progress() const noexcept { return progress_.load(std::memory_order_relaxed); }
  int32_t priority() const noexcept { return priority_.load(std::memory_order_relaxed); }
  // Reorders the operation among the queued ones; no effect once it started.
  void set_priority(int32_t priority);
  // For routines: keep waiting while not done.
  bool keepWaiting() const noexcept { return !isDone(); }

 protected:
  friend class detail::BundleSystem;
  friend class AssetBundle;
  static constexpr int kQueued = 0, kRunning = 1, kDone = 2;
  // Runs the work (on the worker, or on the main thread when forced); never throws.
  virtual void Execute() = 0;
  // Blocks until done, running the work here if the worker has not started it.
  void Complete();
  void SetProgress(float p) noexcept { progress_.store(p, std::memory_order_relaxed); }
  // Marks the operation done and runs its hook.
  void Finish();

  std::atomic<int> state_{kQueued};
  std::atomic<float> progress_{0.0f};
  std::atomic<int32_t> priority_{0};
  detail::BundleSystem* system_ = nullptr;
  std::function<void()> onDone_;
};

// Runs the operation on the engine's loading thread (the bundle worker) at its priority.
void StartOnLoadingThread(const std::shared_ptr<AsyncOperation>& op);

class AssetBundle;

// How an asynchronous open reports.
struct BundleOpenOptions {
  int32_t priority = 0;
  // Runs once when the open is done, on the thread that finished it (the bundle worker, or the
  // thread that forced it); it must be quick and must not throw.
  std::function<void()> onDone;
  // No file at the path is the caller's to report: no error line for it (fileMissing() tells).
  bool quietIfMissing = false;
};

class AssetBundleCreateRequest : public AsyncOperation {
 public:
  // The opened bundle, or nullptr when the open failed. Asking before the request is done
  // finishes the open now, on the calling thread.
  std::shared_ptr<AssetBundle> assetBundle();
  // Done, and there was no file at the path.
  bool fileMissing() const noexcept { return isDone() && missing_; }

 private:
  friend class AssetBundle;
  void Execute() override;
  std::string path_;
  uint64_t offset_ = 0;
  bool quietIfMissing_ = false;
  bool missing_ = false;
  std::shared_ptr<AssetBundle> result_;
};

class AssetBundleRequest : public AsyncOperation {
 public:
  // The loaded object, or nullptr; asking before done finishes the load now.
  std::shared_ptr<Object> asset();

 private:
  friend class AssetBundle;
  void Execute() override;
  std::shared_ptr<detail::BundleContent> content_;
  std::string name_;
  const AssetType* type_ = nullptr;
  std::shared_ptr<Object> result_;
};

class AssetBundle : public Object {
 public:
  // Opens a bundle at once; nullptr (after an error line) when the file is missing, damaged,
  // or a bundle of the same name is already open.
  static std::shared_ptr<AssetBundle> LoadFromFile(const std::string& path, uint64_t offset = 0);
  // Opens a bundle on the worker at the given priority.
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromFileAsync(const std::string& path, uint64_t offset = 0,
                                                                     int32_t priority = 0);
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromFileAsync(const std::string& path, uint64_t offset,
                                                                     BundleOpenOptions options);
  static std::shared_ptr<AssetBundle> LoadFromMemory(std::vector<uint8_t> bytes);
  // Bundles open in the current runtime.
  static std::vector<std::shared_ptr<AssetBundle>> GetAllLoadedAssetBundles();
  // Closes every open bundle of the current runtime.
  static void UnloadAllAssetBundles(bool unloadAllObjects);

  const char* TypeName() const noexcept override { return "AssetBundle"; }
  bool isLoaded() const;
  bool Contains(const std::string& name) const;
  std::vector<std::string> GetAllAssetNames() const;
  // Names of the scene objects the bundle holds.
  std::vector<std::string> GetAllScenePaths() const;
  // The first object of that name whose kind fits the type; the same object on every call
  // until the bundle is closed. nullptr when there is none.
  std::shared_ptr<Object> LoadAsset(const std::string& name, const AssetType& type = AssetType::Of<Object>());
  template <class T>
  std::shared_ptr<T> LoadAsset(const std::string& name) {
    return std::dynamic_pointer_cast<T>(LoadAsset(name, AssetType::Of<T>()));
  }
  std::shared_ptr<AssetBundleRequest> LoadAssetAsync(const std::string& name,
                                                     const AssetType& type = AssetType::Of<Object>(),
                                                     int32_t priority = 0);
  // Closes the bundle. With unloadAllLoadedObjects the objects loaded from it are destroyed
  // too (every handle tests absent); otherwise they stay usable by whoever holds them.
  void Unload(bool unloadAllLoadedObjects);

  // Use the static openers; public only for make_shared.
  AssetBundle(std::string name, std::shared_ptr<detail::BundleContent> content);
  ~AssetBundle() override;

 private:
  friend class AssetBundleCreateRequest;
  // `missing` (when given) is set, and no error logged, when there is no file at the path.
  static std::shared_ptr<AssetBundle> Open(const std::string& path, uint64_t offset, AsyncOperation* progress,
                                           bool* missing = nullptr);
  static std::shared_ptr<AssetBundle> Register(std::shared_ptr<detail::BundleContent> content,
                                               const std::string& source);
  std::shared_ptr<detail::BundleContent> content_;
};

using AssetBundlePtr = std::shared_ptr<AssetBundle>;

}  // namespace vexa::engine
