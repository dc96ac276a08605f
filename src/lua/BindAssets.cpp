// AssetManager for scripts, the asset references it hands out, its enumerations and the engine
// asset types. A type argument is the bound type table (TextAsset, Texture2D, Sprite, ...).
#include <map>

#include "asset/AssetManager.h"
#include "engine/Assets.h"
#include "engine/Material.h"
#include "engine/Runtime.h"
#include "lua/BindAssetTypes.h"
#include "lua/LuaBinder.h"

namespace vexa::lua {

namespace {
// Registry key of the table from bound type tables to asset types.
const char kAssetTypesKey = 0;
}  // namespace

// The address of the constant is the registry key; its value plays no part. The constant is local
// to this source file, so other code that converts type arguments has to fetch the address here to
// reach the same table that MapTypeTable fills.
const void* AssetTypesKey() {
  return &kAssetTypesKey;
}

}  // namespace vexa::lua

namespace vexa::lua {

namespace {

using asset::AssetManager;
using asset::AssetRefPtr;
using asset::IAssetRef;
using engine::AssetType;
using Callback = std::function<void(AssetRefPtr, std::any)>;
using ObjectCallback = std::function<void(std::shared_ptr<engine::Object>, std::any)>;

// Adapts a script callback, which takes its arguments by value, to the const reference signature
// of the manager. The returned function is itself non-empty even when cb is empty, so the check
// has to sit inside: calling an empty std::function would throw bad_function_call.
asset::AssetLoadCallback Wrap(Callback cb) {
  return [cb = std::move(cb)](const AssetRefPtr& ref, const std::any& param) {
    if (cb) cb(ref, param);
  };
}
// Same adaptation as Wrap, for the calls that deliver the loaded object itself instead of a
// counted reference to it.
asset::ObsoleteAssetAdpter::ObjectCallback WrapObject(ObjectCallback cb) {
  return [cb = std::move(cb)](const std::shared_ptr<engine::Object>& obj, const std::any& param) {
    if (cb) cb(obj, param);
  };
}

// AssetManager
AssetRefPtr LoadAsset1(const std::string& path) {
  // The digit in these helper names is the number of script arguments. LoadAsset1 and LoadAsset2
  // are bound together under the one script name LoadAsset, and giving them separate names lets
  // BindAssets take their addresses without casting between overloads.
  return AssetManager::LoadAsset(path);
}
// The dereference relies on the argument conversion in BindAssetTypes.h, which raises a type error
// for an unknown type instead of returning null. A nil type arrives as the base object type, so
// LoadAsset(path, nil) is a valid call.
AssetRefPtr LoadAsset2(const std::string& path, const AssetType* type) {
  return AssetManager::LoadAsset(path, *type);
}
// param is an opaque value from the script that the wrapped callback receives as its second
// argument. Both it and the callback are moved, as the request outlives neither copy made for this
// call.
void LoadAssetAsync3(const std::string& path, Callback cb, std::any param) {
  AssetManager::LoadAssetAsync(path, Wrap(std::move(cb)), std::move(param));
}
void LoadAssetAsync4(const std::string& path, const AssetType* type, Callback cb, std::any param) {
  AssetManager::LoadAssetAsync(path, *type, Wrap(std::move(cb)), std::move(param));
}
void LoadAssetUrgent3(const std::string& path, Callback cb, std::any param) {
  AssetManager::LoadAssetUrgent(path, Wrap(std::move(cb)), std::move(param));
}
void LoadAssetUrgent4(const std::string& path, const AssetType* type, Callback cb, std::any param) {
  AssetManager::LoadAssetUrgent(path, *type, Wrap(std::move(cb)), std::move(param));
}
std::shared_ptr<engine::Object> GetAsset1(const std::string& path) {
  return AssetManager::GetAsset(path);
}
std::shared_ptr<engine::Object> GetAsset2(const std::string& path, const AssetType* type) {
  return AssetManager::GetAsset(path, *type);
}
// The callback receives the object rather than an IAssetRef, so the script has no reference to
// release; UnuseAsset takes the object itself.
void GetAssetAsync3(const std::string& path, ObjectCallback cb, std::any param) {
  AssetManager::GetAssetAsync(path, WrapObject(std::move(cb)), std::move(param));
}
void GetAssetAsync4(const std::string& path, const AssetType* type, ObjectCallback cb, std::any param) {
  AssetManager::GetAssetAsync(path, *type, WrapObject(std::move(cb)), std::move(param));
}
void GetAssetAsyncUrgent3(const std::string& path, ObjectCallback cb, std::any param) {
  AssetManager::GetAssetAsyncUrgent(path, WrapObject(std::move(cb)), std::move(param));
}
void GetAssetAsyncUrgent4(const std::string& path, const AssetType* type, ObjectCallback cb, std::any param) {
  AssetManager::GetAssetAsyncUrgent(path, *type, WrapObject(std::move(cb)), std::move(param));
}
void UnuseAsset(engine::Object* obj) {
  AssetManager::UnuseAsset(obj);
}
asset::LocalAssetStatus GetAssetStatus(const std::string& path, const AssetType* type) {
  return AssetManager::GetAssetStatus(path, *type);
}
bool IsSubpackageReady0() {
  return AssetManager::IsSubpackageReady();
}
bool IsSubpackageReady1(const std::string& tag) {
  return AssetManager::IsSubpackageReady(tag);
}
// The text form and the list form share the script name SetCdnUrl and differ just in the argument
// type, so the helper names tell them apart by that instead of by an argument count.
void SetCdnUrlText(const std::string& urls) {
  AssetManager::SetCdnUrl(urls);
}
void SetCdnUrlList(const std::vector<std::string>& urls) {
  AssetManager::SetCdnUrl(urls);
}
// The script's OnLoadEvent function, kept so that reading the hook gives it back.
struct ScriptLoadEvent : engine::RuntimeState {
  // Kept beside the native hook because a std::function cannot be turned back into the Lua value
  // it was made from. As runtime state, it belongs to the current runtime.
  bind::LuaRef handler;
};
bind::LuaRef GetOnLoadEvent() {
  return engine::Runtime::Current().State<ScriptLoadEvent>().handler;
}
// Installs the script function in two places: converted to a native function in the manager's
// hook, and as the original Lua value in ScriptLoadEvent for GetOnLoadEvent. A handler without a
// Lua state leaves call empty, which clears both places.
void SetOnLoadEvent(bind::LuaRef handler) {
  lua_State* L = handler.state();
  AssetManager::LoadAssetHandler call;
  if (L) {
    // The reference is pushed, converted from the top of the stack and popped again, so the stack
    // height ends as it began.
    handler.Push(L);
    call = bind::Stack<std::function<void(std::string)>>::Get(L, -1);
    lua_pop(L, 1);
  }
  // An empty call must not be wrapped, because the lambda would make the hook look set and then
  // throw when invoked. Hence the explicit empty handler.
  AssetManager::OnLoadEvent() = call ? AssetManager::LoadAssetHandler([call](const std::string& path) { call(path); })
                                     : AssetManager::LoadAssetHandler();
  // Moved last, since the handler is still needed for the push above. Testing call keeps both
  // places in step: the stored Lua value is non-empty just when a native hook was installed.
  engine::Runtime::Current().State<ScriptLoadEvent>().handler = call ? std::move(handler) : bind::LuaRef();
}
using ProgressCallback = std::function<void(double, double, double, asset::SubpackageState, asset::SubpackageError)>;
// Unlike Wrap, this returns an empty function for an empty callback, so the manager can see that
// no progress is wanted. The check therefore happens once here and not at each report.
asset::DownloadingProgressCallback WrapProgress(ProgressCallback cb) {
  if (!cb) return nullptr;
  return [cb = std::move(cb)](double completed, double total, double speed, asset::SubpackageState state,
                              asset::SubpackageError error) { cb(completed, total, speed, state, error); };
}
void DownloadSubpackageBundles(int32_t maxDownloadingCount, ProgressCallback cb, const std::vector<std::string>& tags,
                               bool isDownloadAll) {
  AssetManager::DownloadSubpackageBundles(maxDownloadingCount, WrapProgress(std::move(cb)), tags, isDownloadAll);
}
void DownloadSubpackageInBackground(double limitSpeed, ProgressCallback cb, const std::vector<std::string>& tags,
                                    bool isDownloadAll) {
  AssetManager::DownloadSubpackageInBackground(limitSpeed, WrapProgress(std::move(cb)), tags, isDownloadAll);
}
// Passing nullptr removes the observer. Wrapping an empty callback instead would install a
// function that throws on the first status change. The same pattern is used by the other two
// observer setters below.
void SetSubPackageTagStatusObserver(std::function<void(std::string, bool)> cb) {
  if (!cb) return AssetManager::SetSubPackageTagStatusObserver(nullptr);
  AssetManager::SetSubPackageTagStatusObserver([cb](const std::string& tag, bool ready) { cb(tag, ready); });
}
// Members of the bundle loader's records; other kinds of reference have none.
const asset::BundleAssetRef* AsBundleRecord(IAssetRef* ref) {
  // The cast gives null for a reference of another kind and for a null reference, and the three
  // getters below turn that null into nullopt instead of failing.
  return dynamic_cast<const asset::BundleAssetRef*>(ref);
}
std::optional<std::string> RefAssetPath(IAssetRef* ref) {
  if (auto* r = AsBundleRecord(ref)) return r->AssetPath();
  return std::nullopt;
}
std::optional<std::string> RefAssetName(IAssetRef* ref) {
  if (auto* r = AsBundleRecord(ref)) return r->AssetName();
  return std::nullopt;
}
std::optional<std::string> RefBundleName(IAssetRef* ref) {
  if (auto* r = AsBundleRecord(ref)) return r->BundleName();
  return std::nullopt;
}
// The check is requested even without a callback; the result is then simply dropped inside the
// lambda.
void CheckRemoteFileStatus(std::function<void(asset::ChunkListStatus)> cb) {
  AssetManager::CheckRemoteFileStatus([cb = std::move(cb)](asset::ChunkListStatus s) {
    if (cb) cb(s);
  });
}
// The lambda captures a copy of cb, because the observer stays installed long after this call has
// returned. It also turns the message from a const reference into the by-value string that the
// script callback takes.
void SetAssetLoadExceptionObserver(std::function<void(asset::AssetLoadErrorType, std::string)> cb) {
  if (!cb) return AssetManager::SetAssetLoadExceptionObserver(nullptr);
  AssetManager::SetAssetLoadExceptionObserver([cb](asset::AssetLoadErrorType e, const std::string& m) { cb(e, m); });
}
void SetAssetRemoteLoadObserver(std::function<void(std::string, std::string, int32_t, float, std::string)> cb) {
  if (!cb) return AssetManager::SetAssetRemoteLoadObserver(nullptr);
  AssetManager::SetAssetRemoteLoadObserver([cb](const std::string& p, const std::string& b, int32_t s, float t,
                                                const std::string& e) { cb(p, b, s, t, e); });
}
void TryCheckNotificationPermission(std::function<void(bool)> cb) {
  AssetManager::TryCheckNotificationPermission(cb);
}
void SetCacheCapacity(int32_t capacity) {
  AssetManager::SetCacheCapacity(capacity);
}
void SetCacheLifeCycle(float seconds) {
  AssetManager::SetCacheLifeCycle(seconds);
}
// The manager reports completion with a plain reference, while the script needs shared ownership
// so that the operation lives as long as the script holds it. shared_from_this requires that a
// shared_ptr already owns the operation, so the completion must not be reported from within its
// constructor.
std::shared_ptr<asset::AssetLoadOperation> CreateAssetLoadOperation(
    const std::string& path, const AssetType* type,
    std::function<void(std::shared_ptr<asset::AssetLoadOperation>)> done) {
  return AssetManager::CreateAssetLoadOperation(path, *type, [done](asset::AssetLoadOperation& op) {
    if (done) done(op.shared_from_this());
  });
}
// The completion arrives as the base type and is cast down without a runtime check. That holds
// because the operation reporting here is the one this urgent call creates; the lambda must not be
// reused for ordinary operations.
std::shared_ptr<asset::AssetLoadOperationUgent> CreateAssetLoadOperationUrgent(
    const std::string& path, const AssetType* type,
    std::function<void(std::shared_ptr<asset::AssetLoadOperationUgent>)> done) {
  return AssetManager::CreateAssetLoadOperationUrgent(path, *type, [done](asset::AssetLoadOperation& o) {
    if (done) done(std::static_pointer_cast<asset::AssetLoadOperationUgent>(o.shared_from_this()));
  });
}

// Engine asset types
std::shared_ptr<engine::Sprite> AtlasGetSprite(engine::SpriteAtlas* a, const std::string& name) {
  // A free function can stand in for a method: the binder passes the receiver as the first
  // argument. The raw pointer takes no ownership of the atlas, while the returned shared_ptr gives
  // the script a share in the sprite.
  return a->GetSprite(name);
}
std::shared_ptr<engine::GameObject> Instantiate(engine::GameObjectTemplate* t) {
  return t->Instantiate();
}

// Remembers which asset type a bound type table stands for.
void MapTypeTable(lua_State* L, const char* tableName, const char* typeName) {
  // Fetches the map from the registry, leaving it on top of the stack. BindAssets must have stored
  // it before, as the rawset below needs a real table to write to.
  lua_pushlightuserdata(L, const_cast<char*>(&kAssetTypesKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_getglobal(L, tableName);
  // A global that is missing or not a table is skipped silently. Passing such a type from a script
  // later ends in a type error, because the lookup finds no name for it.
  if (lua_istable(L, -1)) {
    lua_pushstring(L, typeName);
    // The stack now holds the map, the type table and the name, for example map, Sprite table,
    // "Sprite". Index -3 is thus the map, and rawset pops the other two. The table itself is the
    // key, so lookup goes by identity and a script's copy of a type table would not be found.
    lua_rawset(L, -3);
  } else {
    // Drops the value that is not a table, so both branches leave just the map for the final pop.
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

}  // namespace

// Registers the enumerations, then the asset types, references and operations, then AssetManager,
// and last fills the map from type tables to type names. The map has to come last because
// MapTypeTable reads the type tables back as Lua globals. Object, GameObject, Component and
// Behaviour are not registered here, so their globals must exist beforehand to be mapped.
void BindAssets(bind::Registrar& reg) {
  using namespace asset;
  // The strings are the names scripts use, so changing one breaks scripts even when the native
  // enumerator keeps its name. A new native enumerator stays unknown to scripts until it is listed
  // here.
  reg.Enum<AssetLoaderType>("AssetLoaderType", {{"AssetBundle", AssetLoaderType::AssetBundle},
                                                {"Resources", AssetLoaderType::Resources},
                                                {"AssetDatabase", AssetLoaderType::AssetDatabase}});
  reg.Enum<AssetAbsenceLogLevel>("AssetAbsenceLogLevel",
                                 {{"EditorDevice", AssetAbsenceLogLevel::EditorDevice},
                                  {"EditorDevelopmentDevice", AssetAbsenceLogLevel::EditorDevelopmentDevice},
                                  {"EditorOnly", AssetAbsenceLogLevel::EditorOnly}});
  reg.Enum<SubpackageMode>("SubpackageMode",
                           {{"CreateOtherTagForUnrecordedAsset", SubpackageMode::CreateOtherTagForUnrecordedAsset},
                            {"AddUnrecordedAssetToFirstpackage", SubpackageMode::AddUnrecordedAssetToFirstpackage}});
  // These values reach scripts as the first argument of the observer set through
  // SetAssetLoadExceptionObserver.
  reg.Enum<AssetLoadErrorType>("AssetLoadErrorType",
                               {{"None", AssetLoadErrorType::None},
                                {"NetError", AssetLoadErrorType::NetError},
                                {"IOException", AssetLoadErrorType::IOException},
                                {"Exception", AssetLoadErrorType::Exception},
                                {"CombineFile", AssetLoadErrorType::CombineFile},
                                {"MissingFile", AssetLoadErrorType::MissingFile},
                                {"HardDiskFull", AssetLoadErrorType::HardDiskFull},
                                {"MD5Error", AssetLoadErrorType::MD5Error},
                                {"AssetNotExist", AssetLoadErrorType::AssetNotExist},
                                {"BundleLoadFailed", AssetLoadErrorType::BundleLoadFailed},
                                {"AssetLoadFailed", AssetLoadErrorType::AssetLoadFailed},
                                {"AssetSyncLoadBundleNotReady", AssetLoadErrorType::AssetSyncLoadBundleNotReady},
                                {"Others", AssetLoadErrorType::Others}});
  // The result type of GetAssetStatus, which scripts compare against these names.
  reg.Enum<LocalAssetStatus>("LocalAssetStatus", {{"NonExistent", LocalAssetStatus::NonExistent},
                                                  {"Ready", LocalAssetStatus::Ready},
                                                  {"AsyncLoading", LocalAssetStatus::AsyncLoading},
                                                  {"LocalNonExistent", LocalAssetStatus::LocalNonExistent}});
  // Passed to the callback of CheckRemoteFileStatus.
  reg.Enum<ChunkListStatus>("ChunkListStatus", {{"Ready", ChunkListStatus::Ready},
                                                {"MissingFile", ChunkListStatus::MissingFile},
                                                {"NetError", ChunkListStatus::NetError}});
  // The fourth argument of the download progress callbacks; the error below is the fifth. Both
  // enumerations have a Pause entry, and these are separate values of different types. The
  // spelling of Spliting is part of the script interface.
  reg.Enum<SubpackageState>("SubpackageState", {{"Idle", SubpackageState::Idle},
                                                {"Ready", SubpackageState::Ready},
                                                {"Downloading", SubpackageState::Downloading},
                                                {"WaitLocalAreaNetwork", SubpackageState::WaitLocalAreaNetwork},
                                                {"DownloadingError", SubpackageState::DownloadingError},
                                                {"SplitingError", SubpackageState::SplitingError},
                                                {"Pause", SubpackageState::Pause},
                                                {"Spliting", SubpackageState::Spliting},
                                                {"Abort", SubpackageState::Abort},
                                                {"Complete", SubpackageState::Complete}});
  reg.Enum<SubpackageError>("SubpackageError", {{"None", SubpackageError::None},
                                                {"Pause", SubpackageError::Pause},
                                                {"NetworkChange", SubpackageError::NetworkChange},
                                                {"DecodeError", SubpackageError::DecodeError},
                                                {"CheckFail", SubpackageError::CheckFail},
                                                {"DownloadError", SubpackageError::DownloadError},
                                                {"HttpStatusCode404Error", SubpackageError::HttpStatusCode404Error},
                                                {"HardDiskFullError", SubpackageError::HardDiskFullError},
                                                {"MissingError", SubpackageError::MissingError}});

  // Naming engine::Object as the base lets scripts use a text asset where the general object type
  // is expected, such as in UnuseAsset.
  reg.Class<engine::TextAsset>("TextAsset")
      .Base<engine::Object>()
      .Property<&engine::TextAsset::text>("text")
      .Property<&engine::TextAsset::bytes>("bytes");
  reg.Class<engine::Texture2D>("Texture2D")
      .Base<engine::Object>()
      .Property<&engine::Texture2D::width>("width")
      .Property<&engine::Texture2D::height>("height");
  reg.Class<engine::Sprite>("Sprite").Base<engine::Object>().Property<&engine::Sprite::texture>("texture");
  reg.Class<engine::SpriteAtlas>("SpriteAtlas")
      .Base<engine::Object>()
      .Method<&AtlasGetSprite>("GetSprite")
      .Property<&engine::SpriteAtlas::spriteCount>("spriteCount");
  // Scripts read the property as shader, but what they get is the shader's name and not a shader
  // object.
  reg.Class<engine::Material>("Material").Base<engine::Object>().Property<&engine::Material::shaderName>("shader");
  reg.Class<engine::GameObjectTemplate>("GameObjectTemplate")
      .Base<engine::Object>()
      .Method<&Instantiate>("Instantiate");

  // Retain and Release are exposed directly, so a script takes part in the reference count and has
  // to balance its own calls. The last three properties go through the free functions above
  // because the interface itself does not offer them; they give nullopt for references that are
  // not bundle records.
  reg.Class<IAssetRef>("IAssetRef")
      .Method<&IAssetRef::Retain>("Retain")
      .Method<&IAssetRef::Release>("Release")
      .Property<&IAssetRef::RefCount>("RefCount")
      .Property<&IAssetRef::AssetObject>("AssetObject")
      .Property<&RefAssetPath>("AssetPath")
      .Property<&RefAssetName>("AssetName")
      .Property<&RefBundleName>("BundleName");
  // keepWaiting and isDone let a script poll the operation, as an alternative to the completion
  // callback given at creation.
  reg.Class<AssetLoadOperation>("AssetLoadOperation")
      .Property<&AssetLoadOperation::IsDone>("isDone")
      .Property<&AssetLoadOperation::keepWaiting>("keepWaiting")
      .Property<&AssetLoadOperation::AssetRef>("AssetRef")
      .Method<&AssetLoadOperation::Dispose>("Dispose");
  reg.Class<AssetLoadOperationUgent>("AssetLoadOperationUgent").Base<AssetLoadOperation>();

  // Where two functions stand in one Static entry, they are overloads of a single script function,
  // as with LoadAsset1 and LoadAsset2. Functions whose signature already suits the binder are
  // bound straight from AssetManager, the others through the helpers above. The static_cast at
  // GetSubPackageSize picks the overload with two output references, as a bare address would be
  // ambiguous. OnLoadEvent takes a getter and a setter, so scripts can read back the function they
  // assigned.
  reg.Class<AssetManager>("AssetManager")
      .Static<&AssetManager::Init>("Init")
      .Static<&AssetManager::IsInited>("IsInited")
      .Static<&LoadAsset1, &LoadAsset2>("LoadAsset")
      .Static<&AssetManager::IsAssetCached>("IsAssetCached")
      .Static<&LoadAssetAsync3, &LoadAssetAsync4>("LoadAssetAsync")
      .Static<&LoadAssetUrgent3, &LoadAssetUrgent4>("LoadAssetUrgent")
      .Static<&GetAsset1, &GetAsset2>("GetAsset")
      .Static<&GetAssetAsync3, &GetAssetAsync4>("GetAssetAsync")
      .Static<&GetAssetAsyncUrgent3, &GetAssetAsyncUrgent4>("GetAssetAsyncUrgent")
      .Static<&UnuseAsset>("UnuseAsset")
      .Static<&CreateAssetLoadOperation>("CreateAssetLoadOperation")
      .Static<&CreateAssetLoadOperationUrgent>("CreateAssetLoadOperationUrgent")
      .Static<&AssetManager::UnloadAsset>("UnloadAsset")
      .Static<&AssetManager::UnloadBundleAndReInit>("UnloadBundleAndReInit")
      .Static<&AssetManager::Dump>("Dump")
      .Static<&GetAssetStatus>("GetAssetStatus")
      .Static<&IsSubpackageReady0, &IsSubpackageReady1>("IsSubpackageReady")
      .Static<&AssetManager::PauseDownloading>("PauseDownloading")
      .Static<&AssetManager::SetLimitSpeed>("SetLimitSpeed")
      .Static<&AssetManager::SetCarrierDataNetworkDownloading>("SetCarrierDataNetworkDownloading")
      .Static<&AssetManager::SetAllowDownloadInBackground>("SetAllowDownloadInBackground")
      .Static<&SetCdnUrlText, &SetCdnUrlList>("SetCdnUrl")
      .Static<&AssetManager::SetSucNotificationStr>("SetSucNotificationStr")
      .Static<&AssetManager::SetFailNotificationStr>("SetFailNotificationStr")
      .Static<&AssetManager::SetKeepAliveNotificationStr>("SetKeepAliveNotificationStr")
      .Static<&AssetManager::GetCarrierDataNetworkDownloadingAllowed>("GetCarrierDataNetworkDownloadingAllowed")
      .Static<&AssetManager::IsBackgroundDownloadAllowed>("IsBackgroundDownloadAllowed")
      .Static<&AssetManager::IsSupportBackgroundDownload>("IsSupportBackgroundDownload")
      .Static<static_cast<void (*)(int64_t&, int64_t&)>(&AssetManager::GetSubPackageSize)>("GetSubPackageSize")
      .Static<&AssetManager::GetTag2SizeDic>("GetTag2SizeDic")
      .Static<&DownloadSubpackageBundles>("DownloadSubpackageBundles")
      .Static<&DownloadSubpackageInBackground>("DownloadSubpackageInBackground")
      .Static<&SetSubPackageTagStatusObserver>("SetSubPackageTagStatusObserver")
      .Static<&AssetManager::IsHardDiskEnough>("IsHardDiskEnough")
      .Static<&AssetManager::CalcUnCompleteChunkSizeForTag>("CalcUnCompleteChunkSizeForTag")
      .Static<&AssetManager::GetSizeToDownloadOfTag>("GetSizeToDownloadOfTag")
      .Static<&AssetManager::GetTagSize>("GetTagSize")
      .Static<&AssetManager::GetChunkListMD5>("GetChunkListMD5")
      .Static<&CheckRemoteFileStatus>("CheckRemoteFileStatus")
      .Static<&SetAssetLoadExceptionObserver>("SetAssetLoadExceptionObserver")
      .Static<&SetAssetRemoteLoadObserver>("SetAssetRemoteLoadObserver")
      .Static<&SetCacheCapacity>("SetCacheCapacity")
      .Static<&SetCacheLifeCycle>("SetCacheLifeCycle")
      .Static<&AssetManager::SetNetworkStatusObseverUrls>("SetNetworkStatusObseverUrls")
      .Static<&TryCheckNotificationPermission>("TryCheckNotificationPermission")
      .Static<&AssetManager::JumpNotificationPermissionSetting>("JumpNotificationPermissionSetting")
      .Static<&AssetManager::SetKeepAliveMusicVolum>("SetKeepAliveMusicVolum")
      .Static<&AssetManager::SetCustomKeepAliveMusicClips>("SetCustomKeepAliveMusicClips")
      .Static<&AssetManager::SetNotificationSmallIcon>("SetNotificationSmallIcon")
      .StaticProperty<&AssetManager::IsObservingAsset>("IsObservingAsset")
      .StaticProperty<&GetOnLoadEvent, &SetOnLoadEvent>("OnLoadEvent");

  lua_State* L = reg.L();
  // Stores a new empty map under the key before the first MapTypeTable call. Binding again on the
  // same Lua state replaces the map, so stale type tables from an earlier binding are not carried
  // over.
  lua_pushlightuserdata(L, const_cast<char*>(&kAssetTypesKey));
  lua_newtable(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  // For these types the script name and the engine type name are the same. The stored value is a
  // name and not a pointer; the argument conversion resolves it through AssetType::Find at each
  // use, so the name must be one that Find knows.
  for (const char* name : {"Object", "TextAsset", "Texture2D", "Sprite", "SpriteAtlas", "Material", "GameObject",
                           "Component", "Behaviour"})
    MapTypeTable(L, name, name);
  // The one entry whose names differ: a script that passes GameObjectTemplate asks for the engine
  // type GameObject, the same as if it had passed the GameObject table.
  MapTypeTable(L, "GameObjectTemplate", "GameObject");
}

}  // namespace vexa::lua
