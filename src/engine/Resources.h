// Built-in resources: the app archive's entries under "assets/" inside any "Resources/" folder,
// named by their path after that folder without the extension, so
// "assets/VexaSetting/Resources/InApkSetting.json" is the resource "InApkSetting".
// The name table is built from the current runtime's app archive on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/AssetBundle.h"

namespace vexa::engine {

class AssetType;
class Object;

// A built-in resource loading on the engine's loading thread.
class ResourceRequest : public AsyncOperation {
 public:
  // The loaded object, or nullptr; asking before done finishes the load now.
  std::shared_ptr<Object> asset();

 private:
  friend class Resources;
  void Execute() override;
  std::string name_;
  const AssetType* type_ = nullptr;
  std::shared_ptr<Object> result_;
};

class Resources {
 public:
  // The resource as an object of `type` (content file kinds as in ContentFiles.h; an atlas's
  // texture is another resource), or nullptr when there is none or its kind does not fit.
  // A malformed file is logged as an exception and gives nullptr.
  static std::shared_ptr<Object> Load(const std::string& name, const AssetType& type);
  static std::shared_ptr<ResourceRequest> LoadAsync(const std::string& name, const AssetType& type);
  static bool Exists(const std::string& name);
  // None when no such resource exists; throws IOException for a damaged archive entry.
  static std::optional<std::vector<uint8_t>> LoadBytes(const std::string& name);
  static std::optional<std::string> LoadText(const std::string& name);
  // The archive entry behind a resource name, or empty.
  static std::string EntryName(const std::string& name);
  // Every resource name, sorted.
  static std::vector<std::string> Names();
  // The resource name of an archive entry, or empty when the entry is not a built-in resource.
  static std::string ResourceNameOf(const std::string& entryName);
};

}  // namespace vexa::engine
