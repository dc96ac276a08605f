// The table of the system's types bound for scripts, held as data: every listed type and
// member is reachable from scripts, and the types whose members the table lists in full bind
// nothing else.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "LuaTestSupport.h"
#include "lua/LuaBinder.h"
#include "lua/bind/Api.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

struct Row {
  const char* type;
  const char* members;  // separated by blanks; "New" stands for construction
  bool complete;        // the row lists every member of the type scripts may reach
};

// The system's own types, as the table lists them. A type may have several rows (the generic
// receiver and sender rows are the byte session's receiver and sender here).
const Row kTable[] = {
    {"VFileSystem",
     "OpenFile ReadAllBytes ReadAllLines ReadAllText GetRealPath Exists ExistsFile ExistsDirectory WriteAllText "
     "CreateDirectory CreateParentDirectory GetAssetsFolderRealPath GetInnerVirtualPath GetBuildinSettingPath "
     "GetEditorSettingPath GetInApkSettingPath GetVexaSettingPath GetRealVexaSettingPath MoveFileOnNextLanch "
     "CheckOuterPackageFile IsObbBuild",
     true},
    {"Utility",
     "GetTransformInChildren AddMaterialsToEnd RemoveMaterialsInEnd GetWorldCorners RemoveMaterial RemoveMaterials "
     "GetAllLayerExcludeUI IsSceneObjectNull IsTransformNull IsObjectNull EnumToNum Object2String "
     "SetMaterialUniqueName GetMaterialByName Regex_IsMatch FileReadAllText FileWriteAllText ColorHx16ToRGBA "
     "RGBAToColorHx16 UI_LAYER UI_SCENE EVERYTHING_LAYER",
     true},
    {"LuaEventBridge", "Instance SendToLuaEvent SetStringEventHandler SetIntEventHandler", true},
    {"Session", "Connect Disconnect GetReceiver GetSender Update IsConnected OnConnected OnDisconnected", true},
    {"TCPSession", "New", true},
    {"Receiver", "Receive Update Reset", true},
    {"Sender", "Init GetBuffer", true},
    {"LuaByteReceiver", "Update OnReceived", true},
    {"LuaByteSender", "Send", true},
    {"LuaByteSession", "New ListenConnected ListenDisconnected LuaByteReceiver LuaByteSender", true},
    {"LuaByteReceiver", "New Listen Reset", true},
    {"LuaByteSender", "New Send", true},
    {"HotFix", "New StartHotFix isFinished", true},
    // Assets, atlases and the subpackage state: the operations those subsystems mark for scripts.
    {"AssetManager",
     "Init IsInited GetAsset GetAssetAsync GetAssetAsyncUrgent UnuseAsset LoadAsset IsAssetCached LoadAssetAsync "
     "LoadAssetUrgent CreateAssetLoadOperation CreateAssetLoadOperationUrgent LoadScene LoadSceneAsync "
     "UnloadSceneAsync UnloadAsset UnloadBundleAndReInit Dump DownloadSubpackageBundles "
     "DownloadSubpackageInBackground IsSubpackageReady GetCarrierDataNetworkDownloadingAllowed "
     "IsBackgroundDownloadAllowed IsSupportBackgroundDownload SetKeepAliveMusicVolum SetCustomKeepAliveMusicClips "
     "SetNotificationSmallIcon SetNetworkStatusObseverUrls TryCheckNotificationPermission "
     "JumpNotificationPermissionSetting GetTag2SizeDic GetSubPackageSize IsHardDiskEnough "
     "CalcUnCompleteChunkSizeForTag GetSizeToDownloadOfTag GetTagSize IsObservingAsset GetAssetStatus "
     "GetChunkListMD5 CheckRemoteFileStatus SetAssetLoadExceptionObserver SetAssetRemoteLoadObserver "
     "SetSubPackageTagStatusObserver SetCacheCapacity SetCacheLifeCycle",
     false},
    {"IAssetRef", "", false},
    {"AtlasAssetHelper", "InitSpriteAtlasMap GetAtlasResPath LoadAtlasSprite LoadAtlasSpriteAsync ReleaseAtlasSprite",
     true},
    {"SubpackageState", "", false},
    {"SubpackageError", "", false},
    // Interface types.
    {"UIScroller", "updateChildren SnapToElement OnFocusChanged", false},
    {"UIMultiScroller",
     "Init ResetScroller OnValueChange GetItemByIndex GetPosition GetScrollbarValueByIndex GetScrollbarValueByPosY "
     "RecycleItem CreateItem",
     false},
    {"VexaRecycleScrollList", "Refresh RefreshActiveCellViews GetNumberOfCells GetCellViewSize GetCellView", false},
    {"EmojiText", "", false},
    {"UIBlurLayer", "", false},
    {"InterfaceRoot", "", false},
    {"UIFacade", "lineTags lineAnchors init", false},
    {"UIElement", "", false},
    {"UIWindowLayer", "BaseLayer0 BaseLayer1 CommonLayer TopLayer0 TopLayer1", true},
    {"UIEventType", "", false},
    {"UIEventTrigger",
     "holdTime Hold ClickedInterval ClickedCount lastClickedTime count onBeginLongPress onEndLongPress onDoubleClick",
     false},
    // The panel's click-outside callback is handed over with BlockUI: a Lua function a script
    // gave cannot be read back.
    {"UIBlockPanel", "EVENT_ID_TEMPLATE blockEvent image BlockUI", false},
    {"SafeAreaPanel", "curDeviceOrientation target excludeTransform", false},
    {"DragImage", "", false},
    {"DropImage", "", false},
    {"UIObjectList", "", false},
    {"UIPlayEffect", "", false},
    {"UISpriteList", "", false},
    {"VexaAnimator", "", false},
    {"VexaUISceneImage", "", false},
    {"VexaUIToggle", "", false},
    // Game shell and platform services.
    {"TapGesture", "", false},
    {"GestureHost", "", false},
    {"CameraMove",
     "Target ZoomSpeed RotateSpeed Dampening PanGesture ScaleGesture RotateGesture moveVelocity "
     "moveAllow AndroidFactor DebugText",
     false},
    {"ScrollRectDrag", "onEndDragState", false},
    {"BuildBuildingFX", "", false},
    {"CameraStackHelper", "", false},
    {"GamePlayHelperCS", "", false},
    {"GameSelection", "", false},
    {"Loading", "", false},
    {"MapTips", "", false},
    {"NoticeController", "", false},
    {"ParticlesFollow", "", false},
    {"SDKHelper", "Login StartupAntiAddiction Init Logout", false},
    {"AdBridge", "LoadRewardAd ShowRewardAd result isLoad information errCode callbackOnMainThread", false},
};

// The engine's types scripts use, with the members a game script reaches for.
const Row kEngineTypes[] = {
    {"Object", "name GetInstanceID Destroy", false},
    {"GameObject", "New Find transform tag layer activeSelf SetActive GetComponent AddComponent", false},
    {"Component", "gameObject transform GetComponent", false},
    {"Transform", "parent SetParent childCount GetChild Find localPosition localRotation localScale position", false},
    {"RectTransform", "", false},
    {"Camera", "main depth orthographic fieldOfView cullingMask ScreenPointToRay renderType cameraStack", false},
    {"Light", "type color intensity range spotAngle shadows", false},
    {"Volume", "isGlobal weight priority profile active", false},
    {"Renderer", "", false},
    {"MeshRenderer", "", false},
    {"SkinnedMeshRenderer", "", false},
    {"Material", "", false},
    {"Texture2D", "", false},
    {"Sprite", "", false},
    {"SpriteAtlas", "", false},
    {"Animator", "", false},
    {"Animation", "", false},
    {"PlayableDirector", "Play Pause Stop time duration state stopped", false},
    {"ParticleSystem", "", false},
    {"Collider", "", false},
    {"BoxCollider", "", false},
    {"Rigidbody", "", false},
    {"Physics", "Raycast", false},
    {"Image", "", false},
    {"Text", "", false},
    {"Button", "", false},
    {"ScrollRect", "", false},
    {"EventSystem", "", false},
    {"Screen", "", false},
    {"Input", "", false},
    {"Time", "deltaTime time frameCount timeScale", false},
    {"Application", "dataPath persistentDataPath platform targetFrameRate Quit", false},
    {"SystemInfo", "deviceModel processorCount systemMemorySize", false},
    {"PlayerPrefs", "GetInt SetInt GetString SetString HasKey DeleteKey Save", false},
    {"Resources", "Load LoadAsync Exists", false},
    {"AssetBundle", "LoadFromFile LoadFromFileAsync LoadAsset Unload", false},
    {"WebRequest", "Get Head SendWebRequest isDone text error", false},
    {"Guid", "NewGuid Parse Empty ToString", false},
    {"Vector3", "New x y z", false},
    {"Quaternion", "New Euler", false},
    {"Color", "", false},
    {"Tween", "SetEase SetDelay OnComplete Kill", false},
    {"TweenSequence", "Append Join AppendInterval", false},
    {"Tweens", "Move Scale Fade Value Sequence Kill", false},
};

// Types this test program cannot see bound: their rows are checked wherever they are bound, and
// the last test asks for the name to be dropped from here once it is bound here too.
const std::set<std::string> kExpectedLater = {
    // bound by the start-up library above the Lua host (its own tests reach it from scripts)
    "HotFix",
};

// Members beyond the table kept on purpose: the cap on a sender's queue is a setting a game
// may raise for large uploads.
const std::set<std::string> kBeyondTheTable = {"Sender.MaxQueuedBytes"};

std::vector<std::string> Split(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class BoundTypesTable : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    lua::LuaBinder::Bind(state.L());
  }
  // Whether the type, or a bound base of it, has the member.
  static bool Reaches(const lua::bind::TypeRecord* t, const std::string& member) {
    const auto& api = lua::bind::ApiRegistry::Instance();
    while (t) {
      for (const auto& m : t->members)
        if (m->name == member) return true;
      if (!t->info || !t->info->base) return false;
      t = api.Find(t->info->base->path);
    }
    return false;
  }
  // From a script: the global path names a table, and reading the member of the type's own
  // table raises no error (a missing member does; a static property may well be nil).
  std::string ScriptReaches(const std::string& type, const std::string& member) {
    return ErrorOf(state,
                   "local t = _G\n"
                   "for part in ('" +
                       type +
                       "'):gmatch('[^.]+') do t = rawget(t, part) or t[part] end\n"
                       "assert(type(t) == 'table', 'no table')\n"
                       "local v = t['" +
                       member + "']");
  }
  void Check(const Row* begin, const Row* end) {
    for (const Row* row = begin; row != end; ++row) {
      SCOPED_TRACE(row->type);
      const lua::bind::TypeRecord* t = lua::bind::ApiRegistry::Instance().Find(row->type);
      if (!t && kExpectedLater.count(row->type)) continue;
      ASSERT_NE(t, nullptr) << row->type << " is not bound";
      EXPECT_EQ(ScriptReaches(row->type, "__no_such_member__").find("no table"), std::string::npos)
          << row->type << " is not a global table";
      EXPECT_NE(ScriptReaches(row->type, "__no_such_member__"), "") << "a missing member of " << row->type;
      for (const std::string& m : Split(row->members)) {
        EXPECT_TRUE(Reaches(t, m)) << row->type << "." << m << " is not reachable";
        // Members of the type's own table are looked up from a script too.
        for (const auto& own : t->members) {
          using K = lua::bind::MemberKind;
          const bool onTable = own->kind == K::Static || own->kind == K::Constructor ||
                               own->kind == K::StaticProperty || own->kind == K::Constant || own->kind == K::Value;
          if (own->name == m && onTable) {
            EXPECT_EQ(ScriptReaches(row->type, m), "") << row->type << "." << m;
          }
        }
      }
    }
  }
  lua::bind::LuaState state;
};

TEST_F(BoundTypesTable, EveryListedTypeAndMemberIsReachable) {
  Check(std::begin(kTable), std::end(kTable));
  Check(std::begin(kEngineTypes), std::end(kEngineTypes));
}

TEST_F(BoundTypesTable, TypesListedInFullBindNothingElse) {
  std::map<std::string, std::set<std::string>> allowed;
  for (const Row& row : kTable)
    if (row.complete)
      for (const std::string& m : Split(row.members)) allowed[row.type].insert(m);
  for (const auto& [type, members] : allowed) {
    const lua::bind::TypeRecord* t = lua::bind::ApiRegistry::Instance().Find(type);
    if (!t && kExpectedLater.count(type)) continue;
    ASSERT_NE(t, nullptr) << type;
    for (const auto& m : t->members)
      EXPECT_TRUE(members.count(m->name) || kBeyondTheTable.count(type + "." + m->name))
          << type << "." << m->name << " is bound but not in the table";
  }
}

TEST_F(BoundTypesTable, ExpectedLaterTypesAreNotBoundYet) {
  // Once one of them is bound, its row is checked above; this names the mark to drop.
  for (const std::string& type : kExpectedLater)
    EXPECT_EQ(lua::bind::ApiRegistry::Instance().Find(type), nullptr)
        << type << " is bound now: remove it from kExpectedLater";
}

}  // namespace
}  // namespace vexa::test
