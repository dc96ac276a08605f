/*
 * Finds built-in resources by name in the app archive and loads them as bytes, text or objects. A
 * runtime's table from resource name to archive entry is filled on the first lookup and only read
 * afterwards. Load builds its object from what LoadBytes returns, and a ResourceRequest calls that
 * same Load from Execute and keeps the result.
 */
#include "engine/Resources.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "engine/AppArchive.h"
#include "engine/Assets.h"
#include "engine/ContentFiles.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::engine {

namespace {

struct ResourceTable : RuntimeState {
  std::once_flag built;
  std::string archive;
  std::map<std::string, std::string> entries;  // resource name -> entry name
};

ResourceTable& Table() {
  auto& rt = Runtime::Current();
  auto& t = rt.State<ResourceTable>();
  std::call_once(t.built, [&] {
    t.archive = rt.config().dataPath;
    // Catching here lets call_once count as done after a failure too: the table keeps what it has
    // so far and the archive is not tried again.
    try {
      auto dir = OpenArchiveDirectory(t.archive);
      // The first entry of a name wins, so the table does not depend on later duplicates.
      for (const auto& e : dir->entries()) {
        if (e.IsDirectory()) continue;
        std::string name = Resources::ResourceNameOf(e.name);
        // Without extensions "Resources/a.png" and "Resources/a.json" are both "a"; emplace keeps
        // the one listed first.
        if (!name.empty()) t.entries.emplace(std::move(name), e.name);
      }
    } catch (const std::exception& e) {
      Log::Warning(std::string("Built-in resources unavailable: ") + e.what());
    }
  });
  return t;
}

}  // namespace

std::string Resources::ResourceNameOf(const std::string& entryName) {
  static constexpr std::string_view kAssets = "assets/";
  static constexpr std::string_view kFolder = "Resources/";
  if (entryName.rfind(kAssets, 0) != 0) return {};
  // The first "Resources" folder component after "assets/".
  size_t at = kAssets.size() - 1;  // the "/" before each candidate component
  for (;;) {
    // Passes over a folder that merely ends in the word: in "assets/MyResources/a/Resources/b.png"
    // the match at 9 follows a 'y', so the search goes on from 10 and stops at 21, giving "b".
    at = entryName.find(kFolder, at);
    if (at == std::string::npos) return {};
    if (entryName[at - 1] == '/') break;
    at += 1;
  }
  std::string name = entryName.substr(at + kFolder.size());
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot counts only after the last slash: "UI/icon.png" becomes "UI/icon", but "v1.2/readme"
  // stays whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  if (name.empty() || name.back() == '/') return {};
  return name;
}

bool Resources::Exists(const std::string& name) {
  return Table().entries.count(name) != 0;
}

std::string Resources::EntryName(const std::string& name) {
  auto& t = Table();
  auto it = t.entries.find(name);
  return it == t.entries.end() ? std::string() : it->second;
}

std::optional<std::vector<uint8_t>> Resources::LoadBytes(const std::string& name) {
  auto& t = Table();
  auto it = t.entries.find(name);
  if (it == t.entries.end()) return std::nullopt;
  return ReadArchiveEntry(t.archive, it->second);
}

std::optional<std::string> Resources::LoadText(const std::string& name) {
  auto bytes = LoadBytes(name);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Drops a UTF-8 byte order mark, so the text starts with its first real character.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

std::shared_ptr<Object> Resources::Load(const std::string& name, const AssetType& type) {
  const std::string entry = EntryName(name);
  if (entry.empty()) return nullptr;
  try {
    auto bytes = LoadBytes(name);
    if (!bytes) return nullptr;
    return ReadContentObject(name, entry, *bytes, type, [](const std::string& image) { return LoadBytes(image); });
  } catch (const std::exception& e) {
    Log::Exception(e);
    return nullptr;
  }
}

std::shared_ptr<ResourceRequest> Resources::LoadAsync(const std::string& name, const AssetType& type) {
  Table();  // built on the main thread, once
  auto req = std::make_shared<ResourceRequest>();
  req->name_ = name;
  // Only the address is kept, so the type must outlive the request. Both fields are set before the
  // loading thread can run Execute.
  req->type_ = &type;
  StartOnLoadingThread(req);
  return req;
}

std::shared_ptr<Object> ResourceRequest::asset() {
  Complete();
  return result_;
}

void ResourceRequest::Execute() {
  result_ = Resources::Load(name_, *type_);
  SetProgress(1.0f);
}

std::vector<std::string> Resources::Names() {
  std::vector<std::string> names;
  for (auto& [name, entry] : Table().entries) names.push_back(name);
  return names;
}

}  // namespace vexa::engine
