/*
 * Answers which bundle holds an asset, where that bundle's file lies and which other bundles it
 * needs, from index files read through the bundle storage. Init loads the main manifest, or the
 * text manifest if that fails, then the asset map, the atlas map and the unloadble list into the
 * state of the current runtime; ReInit empties those tables and loads again. Lookups go from asset
 * path to bundle name, then from name to file path or dependency list. Dependency lists are worked
 * out on first request: raw entries are gathered, grouped into cycles, and returned with enough
 * edges dropped that no cycle remains. References to cached lists and locations last only until
 * the next ReInit.
 */
#include "asset/AssetBundleUtils.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "asset/AssetManager.h"
#include "asset/StringHash.h"
#include "asset_map_generated.h"
#include "base/Exceptions.h"
#include "base/StringHash.h"
#include "bundle2atlas_generated.h"
#include "core/DictionaryLRU.h"
#include "engine/AssetBundle.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "unloadble_bundles_generated.h"

namespace vexa::asset {

namespace {

using engine::Log;

struct UtilsState : engine::RuntimeState {
  std::shared_ptr<IBundleStorage> storage;
  // One shared string per distinct bundle name; node-based, so pointers stay valid.
  std::unordered_set<std::string> interned;
  // Both asset tables point into `interned`, which ReInit does not empty, so a name pointer from
  // FindBundleOf outlives a reload.
  std::optional<std::unordered_map<uint32_t, const std::string*>> _assetHashMapBundles;
  std::optional<std::unordered_map<std::string, const std::string*, base::StringHash, std::equal_to<>>>
      _assetPathMapBundles;
  std::unordered_map<std::string, std::vector<std::string>> _bundle2AtlasBundle;
  std::unique_ptr<core::DictionaryLRU<std::string, std::string>> _bundleName2PathCache;
  // Final lists, after self-references and cycle edges are dropped; rawDepCache_ keeps them
  // unfiltered.
  std::unordered_map<std::string, std::vector<std::string>> _bundleDepCache;
  std::optional<std::unordered_set<std::string>> _unloadbleBundles;
  std::shared_ptr<engine::AssetBundleManifest> _manifest;
  // Filled only when the main manifest could not be loaded; RawDependencies reads it only while
  // `_manifest` is null.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> _bundle2Dependencies;
  bool _init = false;
  // Dependencies as the index lists them, and the strongly connected component of every bundle
  // looked at so far: a foreign index may hold cycles, which must not pin their bundles.
  std::unordered_map<std::string, std::vector<std::string>> rawDepCache_;
  // Keyed by the address of the name inside rawDepCache_, so the two tables must be emptied
  // together.
  std::unordered_map<const std::string*, int32_t> sccOf_;
  // The next component id, which is also that component's index in brokenOf_.
  int32_t sccCount_ = 0;
  // Per component: why something it depends on cannot be resolved (empty when all can).
  std::vector<std::string> brokenOf_;
  // Names listed as dependencies that the index itself does not know, with the error.
  std::unordered_map<std::string, std::string> missing_;
  std::unordered_map<std::string, AssetBundleUtils::BundleLocation> locations_;

  // Equal names give the same address, so callers may compare or count bundles by pointer. A null
  // string becomes the empty name.
  const std::string* Intern(const flatbuffers::String* s) {
    return &*interned.emplace(s ? s->str() : std::string()).first;
  }
};

UtilsState& UtilsOfRuntime() {
  return engine::Runtime::Current().State<UtilsState>();
}

// Falls back to the default of AssetBundleLoaderSetting while the asset manager has no setting
// yet.
bool UseScatter() {
  const auto& setting = AssetManager::AssetSetting();
  return setting ? setting->bundleLoaderSetting.useBundleScatter : AssetBundleLoaderSetting{}.useBundleScatter;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The casts to unsigned char are needed because std::isspace is undefined for negative char
// values, which UTF-8 bytes can be. Text of nothing but spaces gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The text between the first and the second ":" of a line, trimmed.
std::string ManifestValue(const std::string& line) {
  const size_t first = line.find(':');
  if (first == std::string::npos) return {};
  const size_t second = line.find(':', first + 1);
  // "Name: ui/a" gives "ui/a", and "Name: ui/a: x" gives the same. A line that ends in its first
  // colon is fine too: substr may start at the end of the text and yields nothing.
  return Trim(
      std::string_view(line).substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
}

std::vector<uint8_t> ReadIndexFile(const std::string& path) {
  auto bytes = AssetBundleUtils::Storage().ReadAllBytes(path);
  if (!bytes) throw FileNotFoundException("Could not find file \"" + path + "\".");
  return std::move(*bytes);
}

// Sets `_manifest` only as the last step, so a throw leaves it null and Init can tell that the
// text manifest is needed.
void m_LoadManifest(UtilsState& s) {
  const std::string path = AssetBundleUtils::GetAssetBundlePath(AssetBundleUtils::kMainBundleName);
  std::string file;
  uint64_t offset = 0;
  IBundleStorage& storage = AssetBundleUtils::Storage();
  // Only logged: the open below is still tried, and its failure is what throws.
  if (!storage.TryGetFileEntry(path, file, offset) &&
      !storage.Exists(AssetBundleUtils::m_GetRelativeBundlePath(AssetBundleUtils::kMainBundleName)))
    Log::Error("Can't find main assetbundle.");
  auto bundle = engine::AssetBundle::LoadFromFile(file, offset);
  if (!bundle) throw Exception("Load main assetbundle failed.");
  auto manifest = bundle->LoadAsset<engine::AssetBundleManifest>(AssetBundleUtils::kManifestObjectName);
  // Closed before the null check, so the main bundle does not stay open when its manifest object
  // is absent.
  bundle->Unload(false);
  // A main bundle without its manifest object is as useless as a missing one.
  if (!manifest) throw Exception("Load main assetbundle failed.");
  s._manifest = std::move(manifest);
}

// Reads the text manifest line by line. "Info_0:", "Name: ui/a", "Dependencies:", "Dependency_0:
// ui/b" become the entry ui/a -> {ui/b}. Lines outside such a block are skipped, and a file that
// ends inside a block keeps what was read so far.
void m_LoadDependenciesForManifestFile(UtilsState& s) {
  s._bundle2Dependencies.emplace();
  const std::string rel = AssetBundleUtils::m_GetRelativeBundlePath(AssetBundleUtils::kTextManifestName);
  auto text = AssetBundleUtils::Storage().ReadAllText(rel);
  if (!text) throw FileNotFoundException("Could not find file \"" + rel + "\".");
  std::istringstream in(*text);
  std::string raw, line;
  auto next = [&]() -> bool {
    if (!std::getline(in, raw)) return false;
    // Trimming removes the indentation and a trailing carriage return, so the prefix tests work on
    // indented files and on Windows line ends.
    line = Trim(raw);
    return true;
  };
  bool have = next();
  while (have) {
    if (line.rfind("Info_", 0) != 0) {
      have = next();
      continue;
    }
    if (!next()) break;
    const std::string name = ManifestValue(line);
    auto& deps = (*s._bundle2Dependencies)[name];
    // A name listed twice keeps only the dependencies of its last block.
    deps.clear();
    if (!next()) break;  // the "Dependencies:" line
    // The line that ends the dependency list is left in `line` for the outer loop. Reading past it
    // would lose an "Info_" line that follows directly.
    have = next();
    while (have && line.rfind("Dependency_", 0) == 0) {
      deps.push_back(ManifestValue(line));
      have = next();
    }
  }
}

// Fills the hash and path tables and returns the number of distinct bundle names, which Init uses
// to size its caches. When a hash or path occurs twice, the last row wins.
size_t m_LoadAssetMapFB(UtilsState& s, const std::string& path) {
  const std::vector<uint8_t> bytes = ReadIndexFile(path);
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  // The null identifier means that only the buffer's structure is checked, not a file identifier.
  // The check has to come before GetRoot, whose accessors read offsets from the bytes without
  // testing them.
  if (!verifier.VerifyBuffer<fb::AssetMapBundleFB>(nullptr))
    throw FormatException("\"" + path + "\" is not a valid asset map.");
  const fb::AssetMapBundleFB* root = flatbuffers::GetRoot<fb::AssetMapBundleFB>(bytes.data());
  const auto* h2b = root->H2b();
  const auto* p2b = root->P2b();
  const size_t h2bLength = h2b ? h2b->size() : 0, p2bLength = p2b ? p2b->size() : 0;
  s._assetHashMapBundles.emplace();
  s._assetHashMapBundles->reserve(h2bLength);
  // FindBundleOf copes with a path table that was never made, so none is created for a map without
  // path rows.
  if (p2bLength != 0) {
    s._assetPathMapBundles.emplace();
    s._assetPathMapBundles->reserve(p2bLength);
  }
  std::unordered_set<const std::string*> distinct;
  if (h2b)
    for (const fb::AssetHashMapBundleFB* row : *h2b) {
      // Interning copies the name out of `bytes`, which is freed when this function returns.
      const std::string* b = s.Intern(row->Bundle());
      (*s._assetHashMapBundles)[row->Hash()] = b;
      distinct.insert(b);
    }
  if (p2b)
    for (const fb::AssetPathMapBundleFB* row : *p2b) {
      const std::string* b = s.Intern(row->Bundle());
      (*s._assetPathMapBundles)[row->Path() ? row->Path()->str() : std::string()] = b;
      distinct.insert(b);
    }
  Log::Info(fmt::format("hash2Bundle Count: {} bundle Count: {}", s._assetHashMapBundles->size(), distinct.size()));
  return distinct.size();
}

void m_LoadBundle2AtlasFB(UtilsState& s, const std::string& path) {
  const std::vector<uint8_t> bytes = ReadIndexFile(path);
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (!verifier.VerifyBuffer<fb::Bundle2AtlasListFB>(nullptr))
    throw FormatException("\"" + path + "\" is not a valid atlas map.");
  const auto* root = flatbuffers::GetRoot<fb::Bundle2AtlasListFB>(bytes.data());
  // Emptied first, because a key left from an earlier load would count as a duplicate below.
  s._bundle2AtlasBundle.clear();
  if (!root->B2A()) return;
  s._bundle2AtlasBundle.reserve(root->B2A()->size());
  for (const fb::Bundle2AtlasFB* row : *root->B2A()) {
    std::string bundle = row->Bundle() ? row->Bundle()->str() : std::string();
    std::vector<std::string> atlas;
    if (row->Atlas())
      for (const flatbuffers::String* a : *row->Atlas()) atlas.push_back(a->str());
    // `bundle` is copied into the table rather than moved, since the message still needs it.
    // Unlike in the asset map, a repeated key is an error here.
    if (!s._bundle2AtlasBundle.emplace(bundle, std::move(atlas)).second)
      throw ArgumentException("An item with the same key has already been added. Key: " + bundle);
  }
}

// A failure here is logged and not passed on: the set then exists but is empty, and no bundle
// counts as unloadble. A file that does not exist gives the same result without a warning.
void m_LoadUnloadbleBundles(UtilsState& s) {
  // Created before anything can throw, so the count logged at the end has a set to read and
  // IsUnloadbleBundle does not try the load again on each call.
  s._unloadbleBundles.emplace();
  try {
    const std::string rel = AssetBundleUtils::m_GetRelativeBundlePath(AssetBundleUtils::kUnloadbleBundlesName);
    if (AssetBundleUtils::Storage().ExistsFile(rel)) {
      const std::vector<uint8_t> bytes = ReadIndexFile(rel);
      flatbuffers::Verifier verifier(bytes.data(), bytes.size());
      if (!verifier.VerifyBuffer<fb::UnloadbleAssetBundle>(nullptr))
        throw FormatException("\"" + rel + "\" is not a valid bundle list.");
      const auto* root = flatbuffers::GetRoot<fb::UnloadbleAssetBundle>(bytes.data());
      if (root->Bundles())
        for (const flatbuffers::String* b : *root->Bundles()) s._unloadbleBundles->insert(*s.Intern(b));
    }
  } catch (const std::exception& e) {
    Log::Warning(e.what());
    Log::Warning("Unloadble bundle load failed");
  }
  Log::Info(fmt::format("_LoadUnloadbleBundles count : {}", s._unloadbleBundles->size()));
}

}  // namespace

// Paths and locations already cached from the previous storage stay until ReInit. After a null
// storage, the next Storage() call installs the default one.
void AssetBundleUtils::SetStorage(std::shared_ptr<IBundleStorage> storage) {
  UtilsOfRuntime().storage = std::move(storage);
}

IBundleStorage& AssetBundleUtils::Storage() {
  UtilsState& s = UtilsOfRuntime();
  if (!s.storage) s.storage = DefaultBundleStorage();
  return *s.storage;
}

bool AssetBundleUtils::IsInited() {
  return UtilsOfRuntime()._init;
}

// Does nothing once `_init` is set. Errors from the text manifest, the asset map and the atlas map
// reach the caller; those from the main manifest and the unloadble list are handled here.
void AssetBundleUtils::Init() {
  UtilsState& s = UtilsOfRuntime();
  if (s._init) return;
  auto t0 = std::chrono::steady_clock::now();
  // Made before the manifest load, which already asks GetAssetBundlePath for the main bundle's
  // path.
  s._bundleName2PathCache = std::make_unique<core::DictionaryLRU<std::string, std::string>>(2048);
  try {
    m_LoadManifest(s);
  } catch (const std::exception& e) {
    Log::Error(e.what());
    if (!s._manifest) {
      // Set before the fallback, which may throw, because ReInit empties the tables only when
      // `_init` is set.
      s._init = true;
      m_LoadDependenciesForManifestFile(s);
    }
  }
  s._init = true;
  // Loaded before the caches are sized, as it supplies the bundle count. The time logged next runs
  // from t0 and so includes the manifest load.
  const size_t bundleCount = m_LoadAssetMapFB(s, m_GetRelativeBundlePath(kAssetMapName));
  Log::Info(fmt::format("_LoadAssetMapFB {}", SecondsSince(t0)));
  auto t1 = std::chrono::steady_clock::now();
  m_LoadBundle2AtlasFB(s, m_GetRelativeBundlePath(kBundle2AtlasName));
  Log::Info(fmt::format("_LoadBundle2AtlasFB{}", SecondsSince(t1)));
  s._bundleDepCache.clear();
  // Room for an eighth of the bundles, for example 1000 entries for 8000 bundles; the table grows
  // if more are asked for.
  s._bundleDepCache.reserve(bundleCount / 8);
  m_LoadUnloadbleBundles(s);
  s.locations_.clear();
  s.locations_.reserve(bundleCount);
}

// Looks a bundle up afresh, without any cache. An inner path counts as present without a look at
// the disk; other paths must be regular files. The error_code overload makes a failed check read
// as absent instead of throwing.
AssetBundleUtils::BundleLocation AssetBundleUtils::ResolveLocation(const std::string& abName) {
  IBundleStorage& storage = Storage();
  BundleLocation loc;
  loc.path = storage.GetRealPath(m_GetRelativeBundlePath(abName));
  if (!storage.TryGetFileEntry(loc.path, loc.file, loc.offset)) loc.file.clear();  // the path itself
  std::error_code ec;
  loc.present = storage.IsInnerPath(loc.path) || std::filesystem::is_regular_file(loc.path, ec);
  return loc;
}

// Makes the next LocateBundle resolve the name again. A name that was never located needs no mark,
// since its first lookup resolves it anyway.
void AssetBundleUtils::NoteBundleMissing(const std::string& abName) {
  UtilsState& s = UtilsOfRuntime();
  if (auto it = s.locations_.find(abName); it != s.locations_.end()) it->second.present = false;
}

// Caches only bundles that were found: an absent one is resolved again on each call, so a file
// that arrives later is noticed. The reference survives growth of the table, but a later call may
// overwrite what it refers to if the bundle was absent.
const AssetBundleUtils::BundleLocation& AssetBundleUtils::LocateBundle(const std::string& abName) {
  UtilsState& s = UtilsOfRuntime();
  auto it = s.locations_.find(abName);
  if (it == s.locations_.end())
    it = s.locations_.emplace(abName, ResolveLocation(abName)).first;
  else if (!it->second.present)
    it->second = ResolveLocation(abName);
  return it->second;
}

void AssetBundleUtils::ReInit() {
  UtilsState& s = UtilsOfRuntime();
  if (s._init) {
    if (s._assetHashMapBundles) s._assetHashMapBundles->clear();
    if (s._assetPathMapBundles) s._assetPathMapBundles->clear();
    s._bundle2AtlasBundle.clear();
    if (s._bundleName2PathCache) s._bundleName2PathCache->Clear();
    s._bundleDepCache.clear();
    // Its keys are addresses inside rawDepCache_, which is emptied next; stale ones could match
    // names stored at the same addresses later.
    s.sccOf_.clear();
    s.rawDepCache_.clear();
    // Has to restart together with brokenOf_, or new ids would no longer match its indexes.
    s.sccCount_ = 0;
    s.brokenOf_.clear();
    s.missing_.clear();
    s.locations_.clear();
    if (s._bundle2Dependencies) s._bundle2Dependencies->clear();
    if (s._unloadbleBundles) s._unloadbleBundles->clear();
    s._manifest.reset();
    s._init = false;
  }
  Init();
}

// The hash table is asked first and its hit is taken as it is; the path table serves only paths
// whose hash is not listed. Gives nullptr for an empty path or before the asset map is loaded.
const std::string* AssetBundleUtils::FindBundleOf(std::string_view path) {
  UtilsState& s = UtilsOfRuntime();
  if (path.empty() || !s._assetHashMapBundles) return nullptr;
  if (auto it = s._assetHashMapBundles->find(GetHashCode(path)); it != s._assetHashMapBundles->end()) return it->second;
  if (s._assetPathMapBundles)
    if (auto it = s._assetPathMapBundles->find(path); it != s._assetPathMapBundles->end()) return it->second;
  return nullptr;
}

// Backslashes become slashes before the lookup, as the hash depends on each character:
// "ui\main.prefab" is looked up, and returned as assetName, as "ui/main.prefab". On failure both
// outputs are cleared.
bool AssetBundleUtils::TryGetAssetBundleName(std::string_view resPath, std::string& assetBundleName,
                                             std::string& assetName) {
  std::string normalised(resPath);
  for (char& c : normalised)
    if (c == '\\') c = '/';
  const std::string* bundle = FindBundleOf(normalised);
  if (!bundle) {
    assetBundleName.clear();
    assetName.clear();
    return false;
  }
  assetBundleName = *bundle;
  assetName = std::move(normalised);
  return true;
}

// Keeps up to 2048 resolved paths. An entry stays as first resolved until it is evicted or ReInit
// runs; LocateBundle is the lookup that checks absent files again.
std::string AssetBundleUtils::GetAssetBundlePath(const std::string& abName) {
  UtilsState& s = UtilsOfRuntime();
  // m_LoadManifest and other callers may come here before or without a finished Init, so the cache
  // is made on demand.
  if (!s._bundleName2PathCache)
    s._bundleName2PathCache = std::make_unique<core::DictionaryLRU<std::string, std::string>>(2048);
  if (std::string cached; s._bundleName2PathCache->TryGetValue(abName, cached)) return cached;
  std::string path = Storage().GetRealPath(m_GetRelativeBundlePath(abName));
  s._bundleName2PathCache->Set(abName, path);
  return path;
}

// abPath is filled in even when the result is false.
bool AssetBundleUtils::TryGetAssetBundlePath(const std::string& abName, std::string& abPath) {
  abPath = GetAssetBundlePath(abName);
  if (Storage().IsInnerPath(abPath)) return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(abPath, ec);
}

std::string AssetBundleUtils::GetAssetBundleOuterPackagePath(const std::string& abName) {
  return Storage().GetOuterRealPath(m_GetRelativeBundlePath(abName));
}

namespace {

// The index's own entry of a bundle: manifest dependencies, then atlas bundles. The key's
// address is stable and names the bundle in the component table.
const std::string* RawDependencies(UtilsState& s, const std::string& abName) {
  // Returning early on a known name also means the self-dependency below is logged once per index,
  // not once per call.
  if (auto it = s.rawDepCache_.find(abName); it != s.rawDepCache_.end()) return &it->first;
  std::vector<std::string> deps;
  if (s._manifest) {
    deps = s._manifest->GetDirectDependencies(abName);
  } else {
    if (!s._bundle2Dependencies) throw InvalidOperationException("The bundle index is not loaded.");
    auto it = s._bundle2Dependencies->find(abName);
    if (it == s._bundle2Dependencies->end())
      throw ArgumentException("The given key '" + abName + "' was not present in the dictionary.");
    deps = it->second;
  }
  if (auto it = s._bundle2AtlasBundle.find(abName); it != s._bundle2AtlasBundle.end())
    deps.insert(deps.end(), it->second.begin(), it->second.end());
  if (std::find(deps.begin(), deps.end(), abName) != deps.end())
    Log::Error(fmt::format("Bundle \"{}\" depends on itself in the bundle index; that dependency is ignored.", abName));
  // The map is node-based, so this address and the stored list stay valid while the walk in
  // AssignComponents adds more entries.
  return &s.rawDepCache_.emplace(abName, std::move(deps)).first->first;
}

// Tarjan's walk over everything reachable from root that has no component yet. Bundles done by
// an earlier walk cannot reach back into this one, so each bundle is walked once per index.
// Every dependency name is looked up here; names the index does not know are kept for
// BrokenDependency, so a loader can refuse a request before any of its state changes.
void AssignComponents(UtilsState& s, const std::string* root) {
  // Also the reason a second request for any member of a finished component costs nothing.
  if (s.sccOf_.count(root)) return;
  struct Visit {
    int32_t index, low;
    bool onStack;
  };
  std::unordered_map<const std::string*, Visit> visit;
  std::vector<const std::string*> stack;
  // Stands in for recursion: each entry is a bundle and the position of its next dependency, so a
  // long chain cannot exhaust the call stack.
  std::vector<std::pair<const std::string*, size_t>> calls;
  int32_t next = 0;
  auto enter = [&](const std::string* v) {
    visit[v] = Visit{next, next, true};
    ++next;
    stack.push_back(v);
    calls.emplace_back(v, 0);
  };
  enter(root);
  while (!calls.empty()) {
    const std::string* v = calls.back().first;
    const std::vector<std::string>& deps = s.rawDepCache_.find(*v)->second;
    if (calls.back().second < deps.size()) {
      // The position moves on before `enter` pushes, as the push may reallocate `calls`.
      const std::string& name = deps[calls.back().second++];
      if (s.missing_.count(name)) continue;
      const std::string* w = nullptr;
      try {
        w = RawDependencies(s, name);
      } catch (const std::exception& e) {
        s.missing_.emplace(name, e.what());  // reported by BrokenDependency
        continue;
      }
      // A bundle that already has a component cannot lead back to `v`, so it must not lower v's
      // `low`.
      if (s.sccOf_.count(w)) continue;
      auto it = visit.find(w);
      if (it == visit.end()) {
        enter(w);
      } else if (it->second.onStack) {
        Visit& vv = visit[v];
        // For a -> b -> a, a has index 0 and b index 1. Meeting a on the stack sets b's low to 0,
        // so b does not end a component; a, with low and index both 0, ends one that holds both.
        vv.low = std::min(vv.low, it->second.index);
      }
      continue;
    }
    calls.pop_back();
    const Visit done = visit[v];
    if (!calls.empty()) {
      Visit& parent = visit[calls.back().first];
      // What a recursive call would return: the earliest bundle the child reaches is reached by
      // its parent too.
      parent.low = std::min(parent.low, done.low);
    }
    // Not the first bundle of its component, so it stays on `stack` until that one finishes and
    // collects it.
    if (done.low != done.index) continue;
    const int32_t id = s.sccCount_++;
    std::vector<std::string> members;
    for (;;) {
      const std::string* w = stack.back();
      stack.pop_back();
      visit[w].onStack = false;
      s.sccOf_.emplace(w, id);
      members.push_back(*w);
      if (w == v) break;
    }
    // Components end after everything they reach, so a broken dependency is known by now.
    std::string broken;
    for (const std::string& m : members) {
      for (const std::string& d : s.rawDepCache_.find(m)->second) {
        if (auto miss = s.missing_.find(d); miss != s.missing_.end()) {
          // With a -> b -> c and c unknown, b takes c's error here, and a then takes it from b's
          // component below. One reason is enough, so both loops stop at the first.
          broken = miss->second;
        } else if (auto c = s.sccOf_.find(&s.rawDepCache_.find(d)->first); c != s.sccOf_.end() && c->second != id) {
          // Members of the same component are left out by the id test, because brokenOf_ has no
          // entry for this id until the push below.
          broken = s.brokenOf_[static_cast<size_t>(c->second)];
        }
        if (!broken.empty()) break;
      }
      if (!broken.empty()) break;
    }
    // Exactly one push per id, even when nothing is broken, keeps ids and indexes in step.
    s.brokenOf_.push_back(std::move(broken));
    if (members.size() > 1) {
      std::sort(members.begin(), members.end());
      std::string list;
      for (const auto& m : members) list += (list.empty() ? "" : ", ") + m;
      Log::Error("Bundles in a dependency cycle in the bundle index: " + list +
                 "; a dependency on a member with an earlier name is ignored.");
    }
  }
}

}  // namespace

// Throws when the index does not know abName itself. An unknown dependency stays in the list, so
// callers that must not fail halfway ask BrokenDependency first.
const std::vector<std::string>& AssetBundleUtils::GetDirectDependencies(const std::string& abName) {
  UtilsState& s = UtilsOfRuntime();
  if (auto it = s._bundleDepCache.find(abName); it != s._bundleDepCache.end()) return it->second;
  const std::string* self = RawDependencies(s, abName);
  AssignComponents(s, self);
  // Inside a cycle only dependencies on later names are kept: what remains has no cycle, so
  // the members' counts can reach zero, and each member still opens those after it.
  const int32_t component = s.sccOf_.at(self);
  std::vector<std::string> deps;
  for (const std::string& d : s.rawDepCache_.find(abName)->second) {
    if (d == abName) continue;
    // With a -> b, b -> c and c -> a, a keeps b and b keeps c, but c drops a. The test against
    // missing_ must come first, since a missing name has no raw entry for find to return.
    if (d < abName && !s.missing_.count(d) && s.sccOf_.at(&s.rawDepCache_.find(d)->first) == component) continue;
    deps.push_back(d);
  }
  return s._bundleDepCache.emplace(abName, std::move(deps)).first->second;
}

// Gives the first reason found why abName or something it depends on, directly or further down,
// cannot be resolved; nullopt when all can.
std::optional<std::string> AssetBundleUtils::BrokenDependency(const std::string& abName) {
  try {
    // Called for its side effects: afterwards abName has a raw entry and a component, which the
    // lookup below takes for granted.
    GetDirectDependencies(abName);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  UtilsState& s = UtilsOfRuntime();
  const std::string& broken = s.brokenOf_[static_cast<size_t>(s.sccOf_.at(&s.rawDepCache_.find(abName)->first))];
  if (broken.empty()) return std::nullopt;
  return broken;
}

// Lists each dependency once, without abName, and throws if an unknown name is reached. The order
// is no opening order: with a -> {b, c}, b -> {e} and c -> {d}, the result is b, c, d, e.
std::vector<std::string> AssetBundleUtils::GetAllDependencies(const std::string& abName) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  std::vector<std::string> stack{abName};
  while (!stack.empty()) {
    std::string cur = std::move(stack.back());
    stack.pop_back();
    for (const std::string& d : GetDirectDependencies(cur))
      if (seen.insert(d).second) {
        out.push_back(d);
        stack.push_back(d);
      }
  }
  return out;
}

bool AssetBundleUtils::IsUnloadbleBundle(const std::string& bundleName) {
  UtilsState& s = UtilsOfRuntime();
  // Lets the question be asked before Init; the list is then read on first use.
  if (!s._unloadbleBundles) m_LoadUnloadbleBundles(s);
  return s._unloadbleBundles->count(bundleName) != 0;
}

std::vector<std::string> AssetBundleUtils::GetAllAssetBundles() {
  UtilsState& s = UtilsOfRuntime();
  if (s._manifest) return s._manifest->GetAllAssetBundles();
  std::vector<std::string> out;
  if (s._bundle2Dependencies)
    for (const auto& [name, deps] : *s._bundle2Dependencies) out.push_back(name);
  // The hash table has no fixed order, so sorting makes the result repeatable. With no index
  // loaded the list is empty.
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t AssetBundleUtils::GetHashCode(std::string_view content) {
  return Utf16Hash131(content);
}

// The folder follows from the name alone, so no table is needed: a remainder of 7 gives "007".
// Changing the hash or the folder count would move bundles to folders where their files do not
// lie.
std::string AssetBundleUtils::GetBundleScatterFolder(std::string_view abName) {
  return fmt::format("{:03d}", GetHashCode(abName) % static_cast<uint32_t>(kScatterFolderCount));
}

// Only one extension at the end is removed, and the comparison is case-sensitive. As the name is
// known to end with it, rfind hits exactly that last one.
std::string AssetBundleUtils::RemoveSceneFileExtension(const std::string& sceneName) {
  const std::string ext = kSceneFileExtension;
  if (sceneName.size() >= ext.size() && sceneName.compare(sceneName.size() - ext.size(), ext.size(), ext) == 0)
    return sceneName.substr(0, sceneName.rfind(ext));
  return sceneName;
}

// With scatter on and folder "007", bundle "ui" becomes the root followed by "007/ui"; with it
// off, the root followed by "ui". An empty name gives the bare root in both cases.
std::string AssetBundleUtils::RelativeBundlePath(std::string_view name, bool useBundleScatter) {
  std::string out = kBundleRoot;
  if (useBundleScatter && !name.empty()) {
    out += GetBundleScatterFolder(name);
    out += '/';
  }
  out += name;
  return out;
}

std::string AssetBundleUtils::m_GetRelativeBundlePath(std::string_view name) {
  return RelativeBundlePath(name, UseScatter());
}

}  // namespace vexa::asset
