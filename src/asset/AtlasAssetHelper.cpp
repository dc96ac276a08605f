/*
 * Finds the atlas that contains a named sprite, loads it through AssetManager and keeps it
 * referenced while the sprite is in use. InitSpriteAtlasMap has to run before lookups by sprite
 * name; it reads a FlatBuffers table from the folder given by the atlas settings. A load then goes
 * from sprite name to atlas path, to atlas reference, to sprite, and Hold records the sprite with
 * its reference until ReleaseAtlasSprite gives it back. Settings, map and held sprites share one
 * state object belonging to the current engine runtime. A separate handler answers the engine's
 * own requests for atlases by tag.
 */
#include "asset/AtlasAssetHelper.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "core/JsonSettings.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/SpriteAtlasManager.h"
#include "sprite_atlas_map_generated.h"
#include "vfs/VFileSystem.h"

namespace vexa::asset {

using engine::Log;

namespace {

constexpr const char* kNotLoaded = "Please use \"LoadSpriteAtlasMap\" to get an instance.";

// Fetched from the current runtime on each use instead of being a plain static, so its contents
// are tied to that runtime.
struct AtlasState : engine::RuntimeState {
  std::optional<SpriteAtlasFolderSetting> _setting;
  std::optional<SpriteAtlasMap> _spriteAtlasMap;
  // One entry per sprite handed out; the sprite is kept so its address cannot be reused.
  struct Held {
    engine::SpritePtr sprite;
    AssetRefPtr atlasRef;
  };
  // Keyed by the raw address so that ReleaseAtlasSprite can find the atlas reference from the bare
  // pointer it is given.
  std::unordered_map<const engine::Sprite*, Held> _sprite2AtlasDict;
};

AtlasState& State() {
  return engine::Runtime::Current().State<AtlasState>();
}

// Records the sprite against its atlas reference and takes one count for it.
void Hold(const engine::SpritePtr& sprite, const AssetRefPtr& atlasRef) {
  State()._sprite2AtlasDict[sprite.get()] = {sprite, atlasRef};
  atlasRef->Retain();
}

// A null reference and an asset that is not a sprite atlas both give nullptr, so the synchronous
// and asynchronous loads need just one test afterwards.
engine::SpritePtr SpriteOf(const AssetRefPtr& atlasRef, const std::string& spriteName) {
  auto atlas = atlasRef ? std::dynamic_pointer_cast<engine::SpriteAtlas>(atlasRef->AssetObject()) : nullptr;
  return atlas ? atlas->GetSprite(spriteName) : nullptr;
}

}  // namespace

// ---- SpriteAtlasFolderSetting ----

SpriteAtlasFolderSetting SpriteAtlasFolderSetting::FromJson(std::string_view text) {
  SpriteAtlasFolderSetting setting;
  std::optional<nlohmann::json> record = core::ParseSettingsObject(text);
  // Text that is not a JSON object gives the default folders instead of an error.
  if (!record) return setting;
  core::SettingsReader r(*record, settingFileName);
  r.Read("atlasFolderPath_editor", setting.atlasFolderPath_editor);
  r.Read("atlasFolderPath", setting.atlasFolderPath);
  return setting;
}

SpriteAtlasFolderSetting SpriteAtlasFolderSetting::LoadSetting() {
  const std::string path = vfs::VFileSystem::GetVexaSettingPath(settingFileName);
  IBundleStorage& storage = AssetBundleUtils::Storage();
  // A missing file is accepted and means default folders; a file that exists but cannot be read
  // ends the same way below.
  if (!storage.Exists(path)) return {};
  std::optional<std::string> text = storage.ReadAllText(path);
  return text ? FromJson(*text) : SpriteAtlasFolderSetting{};
}

const SpriteAtlasFolderSetting& SpriteAtlasFolderSetting::Setting() {
  AtlasState& s = State();
  // Loaded on first use and then kept, defaults included, so a settings file that appears later is
  // not picked up by this state.
  if (!s._setting) s._setting = LoadSetting();
  return *s._setting;
}

std::string SpriteAtlasFolderSetting::MapAssetPath(const std::string& folder) {
  // The empty test must come first, because back() on an empty string is undefined. An empty
  // folder gives just the map name, "a/" gains no second separator, and "a" goes on to the next
  // line, which inserts one.
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + kMapName;
  return folder + "/" + kMapName;
}

// ---- SpriteAtlasMap ----

bool SpriteAtlasMap::Read(const std::vector<uint8_t>& bytes) {
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  // Verification has to precede GetRoot, which does no checking and would follow bad offsets out
  // of the buffer. The nullptr means that no file identifier is demanded.
  if (bytes.empty() || !verifier.VerifyBuffer<fb::SpriteMapAtlasFB>(nullptr)) return false;
  const fb::SpriteMapAtlasFB* root = flatbuffers::GetRoot<fb::SpriteMapAtlasFB>(bytes.data());
  // Many sprites share one atlas, so each distinct path is stored once and the tables hold
  // pointers to it. The strings sit behind unique_ptr so that their addresses survive growth of
  // atlasPaths_ and moves of the whole map.
  std::unordered_map<std::string_view, const std::string*> interned;
  auto intern = [&](const flatbuffers::String* s) -> const std::string* {
    const std::string_view text = s ? s->string_view() : std::string_view();
    if (auto it = interned.find(text); it != interned.end()) return it->second;
    atlasPaths_.push_back(std::make_unique<std::string>(text));
    const std::string* p = atlasPaths_.back().get();
    // The key must view the stored copy, whose address is stable, and not a temporary string.
    interned.emplace(*p, p);
    return p;
  };
  // Created even when the file has no hash rows, because GetAtlasPath takes its presence as the
  // sign of a loaded map. A failed verification returns earlier and leaves it unset.
  auto& hashes = spriteHashAtlasMap.emplace();
  if (const auto* h2a = root->H2a()) {
    hashes.reserve(h2a->size());
    // If a hash occurs twice, the later row replaces the earlier one.
    for (const fb::SpriteHashMapAtlasFB* row : *h2a) hashes[row->Hash()] = intern(row->Atlas());
  }
  if (const auto* n2a = root->N2a(); n2a && n2a->size() > 0) {
    auto& names = spriteNameAtlasMap.emplace();
    names.reserve(n2a->size());
    for (const fb::SpriteNameMapAtlasFB* row : *n2a)
      names[row->Name() ? row->Name()->str() : std::string()] = intern(row->Atlas());
  }
  return true;
}

SpriteAtlasMap SpriteAtlasMap::LoadSpriteAtlasMap() {
  SpriteAtlasMap map;
  const std::string path = SpriteAtlasFolderSetting::MapAssetPath(SpriteAtlasFolderSetting::AtlasFolderPath());
  AssetRefPtr ref = AssetManager::LoadAsset(path);
  auto text = ref ? std::dynamic_pointer_cast<engine::TextAsset>(ref->AssetObject()) : nullptr;
  if (!text) {
    Log::Error("Load SpriteAtlasMap Fail:" + path);
    return map;
  }
  // Counts the text asset as in use while its bytes are read. Read reports failure through its
  // result, so the Release below is reached in both cases.
  ref->Retain();
  // After a failure the map is still returned, but without tables; later lookups then log that it
  // is not loaded and find nothing.
  if (!map.Read(text->bytes())) Log::Error("Load SpriteAtlasMap Fail:" + path);
  // The tables are copied out; the text asset may be collected.
  ref->Release();
  return map;
}

const std::string* SpriteAtlasMap::GetAtlasPath(const std::string& spriteName) const {
  if (!spriteHashAtlasMap) {
    Log::Error(kNotLoaded);
    return nullptr;
  }
  // The hash table is asked first and the name table only when the hash is absent, so a name row
  // has no effect while its hash is also in the first table. GetHashCode must give the same values
  // as those written in the map file.
  if (auto it = spriteHashAtlasMap->find(AssetBundleUtils::GetHashCode(spriteName)); it != spriteHashAtlasMap->end())
    return it->second;
  if (spriteNameAtlasMap)
    if (auto it = spriteNameAtlasMap->find(spriteName); it != spriteNameAtlasMap->end()) return it->second;
  Log::Error(fmt::format("{0} is not in any atlas", spriteName));
  return nullptr;
}

size_t SpriteAtlasMap::Count() const {
  // Adds up the rows of both tables, not the atlases: 3 hash rows and 2 name rows give 5, and an
  // unloaded map gives 0.
  return (spriteHashAtlasMap ? spriteHashAtlasMap->size() : 0) + (spriteNameAtlasMap ? spriteNameAtlasMap->size() : 0);
}

// ---- AtlasAssetHelper ----

void AtlasAssetHelper::InitSpriteAtlasMap() {
  // Replaces any earlier map and so frees its path strings. The state holds a map even after a
  // failed load.
  State()._spriteAtlasMap = SpriteAtlasMap::LoadSpriteAtlasMap();
}

std::optional<std::string> AtlasAssetHelper::GetAtlasResPath(const std::string& spriteName) {
  AtlasState& s = State();
  if (!s._spriteAtlasMap) {
    Log::Error(kNotLoaded);
    return std::nullopt;
  }
  const std::string* path = s._spriteAtlasMap->GetAtlasPath(spriteName);
  // Copies the path, so the result stays valid if the map is loaded again.
  return path ? std::optional<std::string>(*path) : std::nullopt;
}

engine::SpritePtr AtlasAssetHelper::LoadAtlasSprite(const std::string& spriteName) {
  // A failed lookup passes an empty optional on, which the other overload turns into nullptr; the
  // lookup has already logged the reason.
  return LoadAtlasSprite(GetAtlasResPath(spriteName), spriteName);
}

engine::SpritePtr AtlasAssetHelper::LoadAtlasSprite(const std::optional<std::string>& atlasPath,
                                                    const std::string& spriteName) {
  if (!atlasPath) return nullptr;
  AssetRefPtr ref = AssetManager::LoadAsset(*atlasPath, engine::AssetType::Of<engine::SpriteAtlas>());
  if (!ref) return nullptr;
  engine::SpritePtr sprite = SpriteOf(ref, spriteName);
  if (!sprite) return nullptr;
  // The count is taken only once there is a sprite to hand out, so the early returns above have
  // nothing to undo.
  Hold(sprite, ref);
  return sprite;
}

void AtlasAssetHelper::LoadAtlasSpriteAsync(const std::string& spriteName, SpriteCallback callBack) {
  LoadAtlasSpriteAsync(GetAtlasResPath(spriteName), spriteName, std::move(callBack));
}

void AtlasAssetHelper::LoadAtlasSpriteAsync(const std::optional<std::string>& atlasPath, const std::string& spriteName,
                                            SpriteCallback callBack) {
  // The callback runs only on success. With no path, as here, or with no sprite after the load, it
  // is not called, so a caller must not wait for it to learn of a failure.
  if (!atlasPath) return;
  AssetManager::LoadAssetAsync(
      *atlasPath, engine::AssetType::Of<engine::SpriteAtlas>(),
      [](const AssetRefPtr& atlasRef, const std::any& param) {
        // The pointer form of any_cast yields nullptr on a type mismatch instead of throwing.
        const auto* p = std::any_cast<AAHParam>(&param);
        if (!p) return;
        engine::SpritePtr sprite = SpriteOf(atlasRef, p->spriteName);
        if (!sprite) return;
        // The sprite is recorded before the callback runs, so the callback may already pass it to
        // ReleaseAtlasSprite.
        Hold(sprite, atlasRef);
        if (p->callBack) p->callBack(p->spriteName, sprite);
      },
      AAHParam{std::move(callBack), spriteName});
}

void AtlasAssetHelper::ReleaseAtlasSprite(const engine::Sprite* sprite) {
  if (!sprite) return;
  auto& dict = State()._sprite2AtlasDict;
  auto it = dict.find(sprite);
  // A sprite that was not handed out here, or was already released, is ignored.
  if (it == dict.end()) return;
  // The reference is moved out first because erase destroys the entry. The count is dropped last,
  // when the table no longer lists the sprite.
  AssetRefPtr ref = std::move(it->second.atlasRef);
  dict.erase(it);
  ref->Release();
}

size_t AtlasAssetHelper::HeldSprites() {
  return State()._sprite2AtlasDict.size();
}

// ---- AtlasRequestHandler ----

AtlasRequestHandler::AtlasRequestHandler() {
  // The lambda captures nothing, so the subscription does not depend on this object's address; the
  // returned value is kept for unsubscribing in the destructor.
  subscription_ = engine::SpriteAtlasManager::AddAtlasRequested(
      [](const std::string& tag, const engine::SpriteAtlasManager::AtlasAction& action) {
        RequestLateBindingAtlas(tag, action);
      });
}

AtlasRequestHandler::~AtlasRequestHandler() {
  // The handler can outlive the runtime, so it unsubscribes only while there is a current one.
  if (engine::Runtime::TryCurrent()) engine::SpriteAtlasManager::RemoveAtlasRequested(subscription_);
}

void AtlasRequestHandler::RequestLateBindingAtlas(const std::string& assetName,
                                                  const std::function<void(engine::SpriteAtlas*)>& action) {
  // No separator is added, so kAtlasFolder has to end with one.
  const std::string path = kAtlasFolder + assetName;
  AssetRefPtr ref = AssetManager::LoadAsset(path, engine::AssetType::Of<engine::SpriteAtlas>());
  if (!ref) {
    Log::Error("SpriteAtlas is not exist in AssetBundle or Resources, Path: " + path);
    return;
  }
  auto atlas = std::dynamic_pointer_cast<engine::SpriteAtlas>(ref->AssetObject());
  // An asset of another type reaches the action as nullptr, whereas a failed load returns above
  // without calling it. The local shared pointer keeps the atlas alive for the duration of the
  // call.
  if (action) action(atlas.get());
}

}  // namespace vexa::asset
