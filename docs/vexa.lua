---@meta vexa
-- The types the Vexa client binds for scripts, for the Lua language server: point its
-- workspace.library at this file. Written by `vexa lua --api --format luals`; do not edit.
-- Parameters are named p1, p2, ... in order; a `T?` may be nil.

---@class AdBridge: Behaviour
---@field callbackOnMainThread boolean on the type
---@field bannerSlideInterval integer
---@field errCode string
---@field expressViewHeight number
---@field expressViewWidth number
---@field information string
---@field isLoad integer
---@field isPC integer
---@field result integer
---@field userName string
AdBridge = {}
function AdBridge:DisposeAds() end
---@return string
function AdBridge:GetUserName() end
function AdBridge:LoadExpressBannerAd() end
function AdBridge:LoadExpressFeedAd() end
function AdBridge:LoadExpressFullScreenVideoAd() end
function AdBridge:LoadExpressInterstitialAd() end
function AdBridge:LoadExpressRewardAd() end
function AdBridge:LoadExpressSplashAd() end
function AdBridge:LoadFullScreenVideoAd() end
function AdBridge:LoadNativeBannerAd() end
function AdBridge:LoadNativeIntersititialAd() end
function AdBridge:LoadRewardAd() end
function AdBridge:LoadSplashAd() end
---@param p1 boolean
function AdBridge:OnCallbackThreadChange(p1) end
---@param p1 boolean
function AdBridge:OnClickTypeValueChanged(p1) end
---@param p1 boolean
function AdBridge:OnConfirmDialogValueChanged(p1) end
function AdBridge:SetUserName() end
function AdBridge:ShowExpressBannerAd() end
function AdBridge:ShowExpressFeedAd() end
function AdBridge:ShowExpressFullScreenVideoAd() end
function AdBridge:ShowExpressInterstitialAd() end
function AdBridge:ShowExpressRewardAd() end
function AdBridge:ShowFullScreenVideoAd() end
function AdBridge:ShowNativeBannerAd() end
function AdBridge:ShowNativeIntersititialAd() end
function AdBridge:ShowRewardAd() end
---@return integer
function AdBridge:getScreenOrientationConfig() end

---@class AloneAssetBehaviour: Behaviour
---@field AssetRef IAssetRef
AloneAssetBehaviour = {}
---@param p1 GameObject
---@return AloneAssetBehaviour
function AloneAssetBehaviour.AddTo(p1) end
function AloneAssetBehaviour:Clear() end
---@param p1 IAssetRef
function AloneAssetBehaviour:SetRef(p1) end

---@class Animation: Behaviour
---@field isPlaying boolean read only
Animation = {}
---@return boolean
---@overload fun(self: Animation, p1: string): boolean
function Animation:Play() end
function Animation:Stop() end

---@class Animator: Behaviour
---@field speed number
Animator = {}
---@param p1 string
---@return integer
function Animator.StringToHash(p1) end
---@param p1 string
---@return boolean
function Animator:GetBool(p1) end
---@param p1 string
---@return number
function Animator:GetFloat(p1) end
---@param p1 string
---@return integer
function Animator:GetInteger(p1) end
---@param p1 string
---@overload fun(self: Animator, p1: string, p2: integer)
function Animator:Play(p1) end
---@param p1 string
function Animator:ResetTrigger(p1) end
---@param p1 string
---@param p2 boolean
function Animator:SetBool(p1, p2) end
---@param p1 string
---@param p2 number
function Animator:SetFloat(p1, p2) end
---@param p1 string
---@param p2 integer
function Animator:SetInteger(p1, p2) end
---@param p1 string
function Animator:SetTrigger(p1) end

---@class AnimatorStateInfo
---@field fullPathHash integer
---@field length number
---@field loop boolean
---@field normalizedTime number
---@field shortNameHash integer
---@field speed number
AnimatorStateInfo = {}
---@param p1 string
---@return boolean
function AnimatorStateInfo:IsName(p1) end

---@class Application
---@field buildGUID string on the type, read only
---@field dataPath string on the type, read only
---@field internetReachability NetworkReachability on the type, read only
---@field isPlaying boolean on the type, read only
---@field persistentDataPath string on the type, read only
---@field platform string on the type, read only
---@field streamingAssetsPath string on the type, read only
---@field targetFrameRate integer on the type
Application = {}
function Application.Quit() end

---@enum AssetAbsenceLogLevel
AssetAbsenceLogLevel = {
  EditorDevice = 0,
  EditorOnly = 2,
  EditorDevelopmentDevice = 1,
}

---@class AssetBehaviour: Behaviour
---@field HeldCount integer read only
AssetBehaviour = {}
---@param p1 GameObject
---@return AssetBehaviour
function AssetBehaviour.AddTo(p1) end
---@param p1 IAssetRef
function AssetBehaviour:AddRef(p1) end
function AssetBehaviour:Clear() end
---@param p1 IAssetRef
function AssetBehaviour:RemoveFirstRef(p1) end
---@param p1 Object
---@param p2 string
function AssetBehaviour:SetRawImageTexture(p1, p2) end

---@class AssetBundle: Object
---@field isLoaded boolean read only
AssetBundle = {}
---@return AssetBundle[]
function AssetBundle.GetAllLoadedAssetBundles() end
---@param p1 string
---@param p2 integer?
---@return AssetBundle
function AssetBundle.LoadFromFile(p1, p2) end
---@param p1 string
---@param p2 integer?
---@param p3 integer?
---@return AssetBundleCreateRequest
function AssetBundle.LoadFromFileAsync(p1, p2, p3) end
---@param p1 string
---@return AssetBundle
function AssetBundle.LoadFromMemory(p1) end
---@param p1 boolean
function AssetBundle.UnloadAllAssetBundles(p1) end
---@param p1 string
---@return boolean
function AssetBundle:Contains(p1) end
---@return string[]
function AssetBundle:GetAllAssetNames() end
---@return string[]
function AssetBundle:GetAllScenePaths() end
---@param p1 string
---@param p2 table|string
---@return Object
function AssetBundle:LoadAsset(p1, p2) end
---@param p1 string
---@param p2 table|string
---@param p3 integer?
---@return AssetBundleRequest
function AssetBundle:LoadAssetAsync(p1, p2, p3) end
---@param p1 boolean
function AssetBundle:Unload(p1) end

---@class AssetBundleCreateRequest: AsyncOperation
---@field assetBundle AssetBundle read only
AssetBundleCreateRequest = {}

---@class AssetBundleRequest: AsyncOperation
---@field asset Object read only
AssetBundleRequest = {}

---@enum AssetLoadErrorType
AssetLoadErrorType = {
  None = 0,
  Others = 65536,
  NetError = 1,
  IOException = 2,
  Exception = 4,
  CombineFile = 8,
  MissingFile = 16,
  HardDiskFull = 32,
  MD5Error = 64,
  AssetNotExist = 4096,
  BundleLoadFailed = 8192,
  AssetLoadFailed = 16384,
  AssetSyncLoadBundleNotReady = 32768,
}

---@class AssetLoadOperation
---@field AssetRef IAssetRef read only
---@field isDone boolean read only
---@field keepWaiting boolean read only
AssetLoadOperation = {}
function AssetLoadOperation:Dispose() end

---@class AssetLoadOperationUgent: AssetLoadOperation
AssetLoadOperationUgent = {}

---@enum AssetLoaderType
AssetLoaderType = {
  AssetBundle = 0,
  AssetDatabase = 2,
  Resources = 1,
}

---@class AssetManager
---@field IsObservingAsset boolean on the type, read only
---@field OnLoadEvent any on the type
AssetManager = {}
---@param p1 string
---@return integer
function AssetManager.CalcUnCompleteChunkSizeForTag(p1) end
---@param p1 fun(p1: ChunkListStatus)
function AssetManager.CheckRemoteFileStatus(p1) end
---@param p1 string
---@param p2 table|string
---@param p3 fun(p1: AssetLoadOperation)
---@return AssetLoadOperation
function AssetManager.CreateAssetLoadOperation(p1, p2, p3) end
---@param p1 string
---@param p2 table|string
---@param p3 fun(p1: AssetLoadOperationUgent)
---@return AssetLoadOperationUgent
function AssetManager.CreateAssetLoadOperationUrgent(p1, p2, p3) end
---@param p1 integer
---@param p2 fun(p1: number, p2: number, p3: number, p4: SubpackageState, p5: SubpackageError)
---@param p3 string[]?
---@param p4 boolean?
function AssetManager.DownloadSubpackageBundles(p1, p2, p3, p4) end
---@param p1 number
---@param p2 fun(p1: number, p2: number, p3: number, p4: SubpackageState, p5: SubpackageError)
---@param p3 string[]?
---@param p4 boolean?
function AssetManager.DownloadSubpackageInBackground(p1, p2, p3, p4) end
function AssetManager.Dump() end
---@param p1 string
---@return Object
---@overload fun(p1: string, p2: table|string): Object
function AssetManager.GetAsset(p1) end
---@param p1 string
---@param p2 fun(p1: Object, p2: any)
---@param p3 any
---@overload fun(p1: string, p2: table|string, p3: fun(p1: Object, p2: any), p4: any)
function AssetManager.GetAssetAsync(p1, p2, p3) end
---@param p1 string
---@param p2 fun(p1: Object, p2: any)
---@param p3 any
---@overload fun(p1: string, p2: table|string, p3: fun(p1: Object, p2: any), p4: any)
function AssetManager.GetAssetAsyncUrgent(p1, p2, p3) end
---@param p1 string
---@param p2 table|string
---@return LocalAssetStatus
function AssetManager.GetAssetStatus(p1, p2) end
---@return boolean
function AssetManager.GetCarrierDataNetworkDownloadingAllowed() end
---@return string
function AssetManager.GetChunkListMD5() end
---@param p1 string
---@return integer
function AssetManager.GetSizeToDownloadOfTag(p1) end
---@return integer
---@return integer
function AssetManager.GetSubPackageSize() end
---@param ... any
function AssetManager.GetTag2SizeDic(...) end
---@param p1 string
---@return integer
function AssetManager.GetTagSize(p1) end
function AssetManager.Init() end
---@param p1 string
---@return boolean
function AssetManager.IsAssetCached(p1) end
---@return boolean
function AssetManager.IsBackgroundDownloadAllowed() end
---@return boolean
function AssetManager.IsHardDiskEnough() end
---@return boolean
function AssetManager.IsInited() end
---@return boolean
---@overload fun(p1: string): boolean
function AssetManager.IsSubpackageReady() end
---@return boolean
function AssetManager.IsSupportBackgroundDownload() end
function AssetManager.JumpNotificationPermissionSetting() end
---@param p1 string
---@return IAssetRef
---@overload fun(p1: string, p2: table|string): IAssetRef
function AssetManager.LoadAsset(p1) end
---@param p1 string
---@param p2 fun(p1: IAssetRef, p2: any)
---@param p3 any
---@overload fun(p1: string, p2: table|string, p3: fun(p1: IAssetRef, p2: any), p4: any)
function AssetManager.LoadAssetAsync(p1, p2, p3) end
---@param p1 string
---@param p2 fun(p1: IAssetRef, p2: any)
---@param p3 any
---@overload fun(p1: string, p2: table|string, p3: fun(p1: IAssetRef, p2: any), p4: any)
function AssetManager.LoadAssetUrgent(p1, p2, p3) end
---@param p1 string
---@param p2 integer
function AssetManager.LoadScene(p1, p2) end
---@param p1 string
---@param p2 integer
---@return SceneRoutine
---@overload fun(p1: string, p2: integer, p3: any): SceneLoadOperation
---@overload fun(p1: string, p2: integer, p3: fun(p1: boolean, p2: number, p3: any), p4: any)
function AssetManager.LoadSceneAsync(p1, p2) end
function AssetManager.PauseDownloading() end
---@param p1 boolean
function AssetManager.SetAllowDownloadInBackground(p1) end
---@param p1 fun(p1: AssetLoadErrorType, p2: string)
function AssetManager.SetAssetLoadExceptionObserver(p1) end
---@param p1 fun(p1: string, p2: string, p3: integer, p4: number, p5: string)
function AssetManager.SetAssetRemoteLoadObserver(p1) end
---@param p1 integer
function AssetManager.SetCacheCapacity(p1) end
---@param p1 number
function AssetManager.SetCacheLifeCycle(p1) end
---@param p1 boolean
function AssetManager.SetCarrierDataNetworkDownloading(p1) end
---@param p1 string
---@overload fun(p1: string[])
function AssetManager.SetCdnUrl(p1) end
---@param p1 string[]
function AssetManager.SetCustomKeepAliveMusicClips(p1) end
---@param p1 string
function AssetManager.SetFailNotificationStr(p1) end
---@param p1 number
function AssetManager.SetKeepAliveMusicVolum(p1) end
---@param p1 string
function AssetManager.SetKeepAliveNotificationStr(p1) end
---@param p1 number
function AssetManager.SetLimitSpeed(p1) end
---@param p1 string
function AssetManager.SetNetworkStatusObseverUrls(p1) end
---@param p1 string
---@param p2 string
---@param p3 integer
---@param p4 integer
---@param p5 integer
function AssetManager.SetNotificationSmallIcon(p1, p2, p3, p4, p5) end
---@param p1 fun(p1: string, p2: boolean)
function AssetManager.SetSubPackageTagStatusObserver(p1) end
---@param p1 string
function AssetManager.SetSucNotificationStr(p1) end
---@param p1 fun(p1: boolean)
function AssetManager.TryCheckNotificationPermission(p1) end
function AssetManager.UnloadAsset() end
function AssetManager.UnloadBundleAndReInit() end
---@param p1 string
---@return SceneRoutine
---@overload fun(p1: string, p2: fun(p1: boolean, p2: number, p3: any), p3: any)
function AssetManager.UnloadSceneAsync(p1) end
---@param p1 Object
function AssetManager.UnuseAsset(p1) end

---@class AsyncOperation
---@field isDone boolean read only
---@field priority integer
---@field progress number read only
AsyncOperation = {}

---@class AsyncSceneOperation
---@field allowSceneActivation boolean
---@field isDone boolean read only
---@field progress number read only
AsyncSceneOperation = {}

---@class AtlasAssetHelper
AtlasAssetHelper = {}
---@param p1 string
---@return string?
function AtlasAssetHelper.GetAtlasResPath(p1) end
function AtlasAssetHelper.InitSpriteAtlasMap() end
---@param p1 string
---@return Sprite
---@overload fun(p1: string?, p2: string): Sprite
function AtlasAssetHelper.LoadAtlasSprite(p1) end
---@param p1 string
---@param p2 fun(p1: string, p2: Sprite)
---@overload fun(p1: string?, p2: string, p3: fun(p1: string, p2: Sprite))
function AtlasAssetHelper.LoadAtlasSpriteAsync(p1, p2) end
---@param p1 Sprite
function AtlasAssetHelper.ReleaseAtlasSprite(p1) end

---@class AudioSource: Behaviour
---@field isPlaying boolean read only
---@field loop boolean
---@field mute boolean
---@field time number read only
---@field volume number
AudioSource = {}
function AudioSource:Pause() end
function AudioSource:Play() end
function AudioSource:Stop() end
function AudioSource:UnPause() end

---@class BaseRaycaster: Behaviour
BaseRaycaster = {}

---@class Behaviour: Component
---@field enabled boolean
---@field isActiveAndEnabled boolean read only
Behaviour = {}

---@class Bounds
---@field max Vector3 read only
---@field min Vector3 read only
---@field size Vector3 read only
---@field center Vector3
---@field extents Vector3
Bounds = {}
---@param p1 Vector3
---@param p2 Vector3
---@return Bounds
function Bounds.New(p1, p2) end
---@param p1 Vector3
---@return boolean
function Bounds:Contains(p1) end

---@class BoxCollider: Collider
---@field center Vector3
---@field size Vector3
BoxCollider = {}

---@class BuildBuildingFX: Behaviour
---@field exiting boolean
BuildBuildingFX = {}
---@param p1 GameObject
function BuildBuildingFX:Begin(p1) end
function BuildBuildingFX:End() end

---@class Button: Selectable
---@field onClick UIEvent read only
Button = {}
function Button:Press() end

---@class Camera: Behaviour
---@field allCameras Camera[] on the type, read only
---@field main Camera on the type, read only
---@field cameraStack Camera[]
---@field pixelHeight integer read only
---@field pixelWidth integer read only
---@field renderType CameraRenderType
---@field cullingMask integer
---@field depth number
---@field farClipPlane number
---@field fieldOfView number
---@field nearClipPlane number
---@field orthographic boolean
---@field orthographicSize number
---@field rect Rect
Camera = {}
---@param p1 Vector3
---@return Ray
function Camera:ScreenPointToRay(p1) end
---@param p1 Vector3
---@return Vector3
function Camera:ScreenToWorldPoint(p1) end
---@param p1 Vector3
---@return Ray
function Camera:ViewportPointToRay(p1) end
---@param p1 Vector3
---@return Vector3
function Camera:ViewportToWorldPoint(p1) end
---@param p1 Vector3
---@return Vector3
function Camera:WorldToScreenPoint(p1) end
---@param p1 Vector3
---@return Vector3
function Camera:WorldToViewportPoint(p1) end

---@class CameraMove: Behaviour
---@field PanGesture PanGesture read only
---@field RotateGesture RotateGesture read only
---@field ScaleGesture ScaleGesture read only
---@field AndroidFactor number
---@field Dampening number
---@field RotateSpeed number
---@field Target Transform
---@field ZoomSpeed number
---@field moveAllow boolean
---@field moveVelocity Vector3
CameraMove = {}
---@param p1 string
---@param p2 string
function CameraMove:DebugText(p1, p2) end

---@enum CameraRenderType
CameraRenderType = {
  Base = 0,
  Overlay = 1,
}

---@class CameraStackHelper
CameraStackHelper = {}
---@param p1 Camera
---@param p2 Camera
function CameraStackHelper.AddInStack(p1, p2) end
---@param p1 Camera
function CameraStackHelper.AddUICameraInStack(p1) end
---@param p1 Camera
---@param p2 Camera
function CameraStackHelper.RemoveFromeStack(p1, p2) end

---@class Canvas: Behaviour
---@field isRootCanvas boolean read only
---@field rootCanvas Canvas read only
---@field overrideSorting boolean
---@field pixelPerfect boolean
---@field renderMode integer
---@field scaleFactor number
---@field sortingOrder integer
---@field worldCamera Camera
Canvas = {}

---@class CanvasGroup: Behaviour
---@field alpha number
---@field blocksRaycasts boolean
---@field ignoreParentGroups boolean
---@field interactable boolean
CanvasGroup = {}

---@class CanvasScaler: Behaviour
---@field matchWidthOrHeight number
---@field referenceResolution Vector2
---@field scaleFactor number
---@field screenMatchMode integer
---@field uiScaleMode integer
CanvasScaler = {}

---@class CapsuleCollider: Collider
---@field direction integer
---@field height number
---@field radius number
CapsuleCollider = {}

---@enum ChunkListStatus
ChunkListStatus = {
  NetError = 2,
  Ready = 0,
  MissingFile = 1,
}

---@class Collider: Component
---@field attachedRigidbody Rigidbody read only
---@field bounds Bounds read only
---@field enabled boolean
---@field isTrigger boolean
Collider = {}

---@class Color
---@field black Color on the type, read only
---@field blue Color on the type, read only
---@field clear Color on the type, read only
---@field green Color on the type, read only
---@field red Color on the type, read only
---@field white Color on the type, read only
---@field a number
---@field b number
---@field g number
---@field r number
Color = {}
---@param p1 number
---@param p2 number
---@param p3 number
---@return Color
---@overload fun(p1: number, p2: number, p3: number, p4: number): Color
function Color.New(p1, p2, p3) end

---@class Component: Object
---@field gameObject GameObject read only
---@field transform Transform read only
Component = {}
---@param p1 string
---@return Component
function Component:GetComponent(p1) end

---@class ContentSizeFitter: Behaviour
---@field horizontalFit integer
---@field verticalFit integer
ContentSizeFitter = {}

---@class Custom_ContentSizeFilter: ContentSizeFitter
---@field OnRectTransformDimensionsChangeAction UIEvent read only
---@field useType Custom_ContentSizeFilter.UseType
Custom_ContentSizeFilter = {}

---@enum Custom_ContentSizeFilter.UseType
Custom_ContentSizeFilter.UseType = {
  CityIconList = 2,
  None = 0,
  ChatBoxWidth = 1,
}

---@class Debug
Debug = {}
---@param ... any
function Debug.Log(...) end
---@param ... any
function Debug.LogError(...) end
---@param ... any
function Debug.LogWarning(...) end

---@enum DeviceOrientation
DeviceOrientation = {
  FaceDown = 6,
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  FaceUp = 5,
}

---@enum DirectorWrapMode
DirectorWrapMode = {
  Hold = 0,
  None = 2,
  Loop = 1,
}

---@class DragImage: Behaviour
---@field BeginDragEvent fun(p1: integer)
---@field IndexID integer
DragImage = {}

---@class DropImage: Behaviour
---@field DropEvent fun(p1: integer)
---@field IndexID integer
---@field highlightColor Color
---@field normalColor Color
DropImage = {}

---@class Dropdown: Selectable
---@field onValueChanged UIEventInt read only
---@field optionCount integer read only
---@field value integer
Dropdown = {}
---@param p1 string[]
function Dropdown:AddOptions(p1) end
function Dropdown:ClearOptions() end
---@param p1 integer
---@return string
function Dropdown:GetOptionText(p1) end
function Dropdown:Hide() end
function Dropdown:RefreshShownValue() end
---@param p1 integer
function Dropdown:SetValueWithoutNotify(p1) end
function Dropdown:Show() end

---@enum Ease
Ease = {
  InOutBounce = 30,
  Linear = 0,
  InSine = 1,
  OutSine = 2,
  InOutSine = 3,
  InQuad = 4,
  OutQuad = 5,
  InOutQuad = 6,
  InCubic = 7,
  OutCubic = 8,
  InOutCubic = 9,
  InQuart = 10,
  OutQuart = 11,
  InOutQuart = 12,
  InQuint = 13,
  OutQuint = 14,
  InOutQuint = 15,
  InExpo = 16,
  OutExpo = 17,
  InOutExpo = 18,
  InCirc = 19,
  OutCirc = 20,
  InOutCirc = 21,
  InBack = 22,
  OutBack = 23,
  InOutBack = 24,
  InElastic = 25,
  OutElastic = 26,
  InOutElastic = 27,
  InBounce = 28,
  OutBounce = 29,
}

---@class EmojiText: Text
---@field onHrefClick UIEventString read only
EmojiText = {}

---@class EventSystem: Behaviour
---@field current EventSystem on the type, read only
---@field pixelDragThreshold integer
EventSystem = {}
---@param p1 integer
---@return PointerEventData
function EventSystem:GetPointerData(p1) end
---@return boolean
---@overload fun(self: EventSystem, p1: integer): boolean
function EventSystem:IsPointerOverGameObject() end

---@class EventTrigger: Behaviour
EventTrigger = {}
---@param p1 EventTriggerType
---@param p2 fun(p1: PointerEventData)
function EventTrigger:AddListener(p1, p2) end

---@enum EventTriggerType
EventTriggerType = {
  EndDrag = 14,
  PointerEnter = 0,
  PointerExit = 1,
  PointerDown = 2,
  PointerUp = 3,
  PointerClick = 4,
  Drag = 5,
  Drop = 6,
  Scroll = 7,
  InitializePotentialDrag = 12,
  BeginDrag = 13,
}

---@enum FileAccess
FileAccess = {
  ReadWrite = 3,
  Read = 1,
  Write = 2,
}

---@enum FileMode
FileMode = {
  Append = 6,
  CreateNew = 1,
  Create = 2,
  Open = 3,
  OpenOrCreate = 4,
  Truncate = 5,
}

---@enum FontStyle
FontStyle = {
  BoldAndItalic = 3,
  Normal = 0,
  Bold = 1,
  Italic = 2,
}

---@class GameObject: Object
---@field activeInHierarchy boolean read only
---@field activeSelf boolean read only
---@field layer integer
---@field tag string
---@field transform Transform read only
GameObject = {}
---@return GameObject
---@overload fun(p1: string): GameObject
function GameObject.New() end
---@param p1 string
---@return GameObject
function GameObject.Find(p1) end
---@param p1 string
---@return Component
function GameObject:AddComponent(p1) end
---@param p1 string
---@return boolean
function GameObject:CompareTag(p1) end
---@param p1 string
---@return Component
function GameObject:GetComponent(p1) end
---@param p1 boolean
function GameObject:SetActive(p1) end

---@class GameObjectTemplate: Object
GameObjectTemplate = {}
---@return GameObject
function GameObjectTemplate:Instantiate() end

---@class GamePlayHelperCS
GamePlayHelperCS = {}
function GamePlayHelperCS.AgreePrivacy() end
---@param p1 boolean
function GamePlayHelperCS.EnableShadows(p1) end
function GamePlayHelperCS.ExitGame() end
---@return boolean
function GamePlayHelperCS.GetAudioSetting() end
---@return boolean
function GamePlayHelperCS.GetBuildingShadowSetting() end
---@return boolean
function GamePlayHelperCS.GetPlayerNameDisplaySetting() end
---@return string
function GamePlayHelperCS.GetUUID() end
---@return string
function GamePlayHelperCS.GetUserName() end
---@return boolean
function GamePlayHelperCS.IsOpenPrivacy() end
---@param p1 boolean
function GamePlayHelperCS.SetAudioSetting(p1) end
---@param p1 boolean
function GamePlayHelperCS.SetBuildingShadowSetting(p1) end
---@param p1 boolean
function GamePlayHelperCS.SetPlayerNameDisplaySetting(p1) end
---@param p1 string
function GamePlayHelperCS.ShowAndroidToastMessage(p1) end

---@class GameSelection: Behaviour
---@field Instance GameSelection on the type, read only
GameSelection = {}
---@param p1 integer
---@param p2 Transform
---@param p3 number
---@param p4 number
---@param p5 number
---@param p6 number
---@param p7 number
---@param p8 number
function GameSelection:AddSelection(p1, p2, p3, p4, p5, p6, p7, p8) end
function GameSelection:ClearAllSelections() end
---@param p1 integer
function GameSelection:RemoveSelection(p1) end

---@class Gesture
---@field CurrentTrackedTouchCount integer read only
---@field DeltaX number read only
---@field DeltaY number read only
---@field FocusX number read only
---@field FocusY number read only
---@field State GestureState read only
---@field StateUpdated GestureEvent read only
---@field MaximumNumberOfTouchesToTrack integer
Gesture = {}
---@param p1 Gesture
function Gesture:RequireGestureToFail(p1) end
function Gesture:Reset() end

---@class GestureEvent
---@field listenerCount integer read only
GestureEvent = {}
---@param p1 any
function GestureEvent:AddListener(p1) end
---@param p1 Gesture
function GestureEvent:Invoke(p1) end
function GestureEvent:RemoveAllListeners() end
---@param p1 any
function GestureEvent:RemoveListener(p1) end

---@class GestureHost: Behaviour
---@field Instance GestureHost on the type, read only
---@field settings GestureSettings read only
GestureHost = {}
---@return boolean
function GestureHost.Exists() end
---@param p1 number
---@return number
function GestureHost.PixelsToUnits(p1) end
---@param p1 number
---@return number
function GestureHost.UnitsToPixels(p1) end
---@param p1 Gesture
function GestureHost:AddGesture(p1) end
---@param p1 Gesture
---@param p2 Gesture
function GestureHost:AllowSimultaneousExecution(p1, p2) end
---@param p1 Gesture
---@param p2 Gesture
---@return boolean
function GestureHost:CanExecuteSimultaneously(p1, p2) end
---@param p1 Gesture
---@param p2 Gesture
function GestureHost:DisallowSimultaneousExecution(p1, p2) end
---@param p1 Gesture
---@return boolean
function GestureHost:HasGesture(p1) end
---@param p1 Gesture
function GestureHost:RemoveGesture(p1) end
---@param p1 fun(p1: GameObject): boolean?
function GestureHost:SetCaptureGestureHandler(p1) end

---@class GestureSettings
---@field interfaceCapturesByDefault boolean
---@field longPressMovementUnits number
---@field longPressSeconds number
---@field panStartUnits number
---@field rotateStartDegrees number
---@field scaleStartUnits number
---@field tapMaxSeconds number
---@field tapMovementUnits number
GestureSettings = {}

---@enum GestureState
GestureState = {
  Failed = 5,
  Possible = 0,
  Began = 1,
  Executing = 2,
  Ended = 3,
  EndPending = 4,
}

---@class Graphic: Behaviour
---@field canvas Canvas read only
---@field rectTransform RectTransform read only
---@field color Color
---@field raycastTarget boolean
Graphic = {}
---@param p1 number
---@param p2 number
---@param p3 boolean
function Graphic:CrossFadeAlpha(p1, p2, p3) end

---@class GraphicRaycaster: BaseRaycaster
GraphicRaycaster = {}

---@class GridLayoutGroup: LayoutGroup
---@field cellSize Vector2
---@field constraintCount integer
---@field spacing Vector2
GridLayoutGroup = {}

---@class Guid
---@field Empty Guid on the type, read only
Guid = {}
---@return Guid
function Guid.NewGuid() end
---@param p1 string
---@return Guid
function Guid.Parse(p1) end
---@param p1 string
---@return Guid?
function Guid.TryParse(p1) end
---@return boolean
function Guid:IsEmpty() end
---@return string
function Guid:ToByteArray() end
---@return string
function Guid:ToString() end

---@class HorizontalLayoutGroup: HorizontalOrVerticalLayoutGroup
HorizontalLayoutGroup = {}

---@class HorizontalOrVerticalLayoutGroup: LayoutGroup
---@field childForceExpandHeight boolean
---@field childForceExpandWidth boolean
---@field spacing number
HorizontalOrVerticalLayoutGroup = {}

---@class HotFix: Behaviour
---@field isFinished Text
---@field speed Text
---@field tip Text
---@field title Text
---@field ui Slider
HotFix = {}
function HotFix:StartHotFix() end

---@class IAssetRef
---@field AssetName string? read only
---@field AssetObject Object read only
---@field AssetPath string? read only
---@field BundleName string? read only
---@field RefCount integer read only
IAssetRef = {}
function IAssetRef:Release() end
function IAssetRef:Retain() end

---@class Image: Graphic
---@field fillAmount number
---@field sprite Sprite
---@field border Vector4
---@field fillCenter boolean
---@field fillClockwise boolean
---@field fillMethod integer
---@field fillOrigin integer
---@field preserveAspect boolean
---@field type ImageType
Image = {}
function Image:SetNativeSize() end

---@enum ImageType
ImageType = {
  Filled = 3,
  Simple = 0,
  Sliced = 1,
  Tiled = 2,
}

---@class Input
---@field deviceOrientation DeviceOrientation on the type, read only
---@field mousePosition Vector3 on the type, read only
---@field mouseScrollDelta Vector2 on the type, read only
---@field multiTouchEnabled boolean on the type, read only
---@field touchCount integer on the type, read only
---@field touchSupported boolean on the type, read only
---@field touches Touch[] on the type, read only
Input = {}
---@param p1 integer
---@return boolean
function Input.GetMouseButton(p1) end
---@param p1 integer
---@return boolean
function Input.GetMouseButtonDown(p1) end
---@param p1 integer
---@return boolean
function Input.GetMouseButtonUp(p1) end
---@param p1 integer
---@return Touch
function Input.GetTouch(p1) end

---@class InputField: Selectable
---@field caretPosition integer
---@field isFocused boolean read only
---@field onEndEdit UIEventString read only
---@field onValueChanged UIEventString read only
---@field text string
---@field characterLimit integer
---@field readOnly boolean
InputField = {}
function InputField:ActivateInputField() end
function InputField:DeactivateInputField() end
---@param p1 string
function InputField:ProcessTyped(p1) end
---@param p1 string
function InputField:SetTextWithoutNotify(p1) end

---@class InterfaceRoot: Behaviour
---@field Canvas Canvas on the type, read only
---@field CanvasScaler CanvasScaler on the type, read only
---@field DesignAspectRatio number on the type, read only
---@field Instance InterfaceRoot on the type, read only
---@field SafeWidth number on the type
---@field ScaleFactor number on the type, read only
---@field ScreenAspectRatio number on the type, read only
---@field UICamera Camera on the type, read only
InterfaceRoot = {}

---@class InterfaceSizeHelper
InterfaceSizeHelper = {}
---@param p1 RectTransform
---@return Vector2
function InterfaceSizeHelper.GetRealSize(p1) end
---@param p1 RectTransform
---@return RectTransform
function InterfaceSizeHelper.GetRootRectTransform(p1) end
---@param p1 RectTransform
---@return Vector2
function InterfaceSizeHelper.GetScreenSpaceSize(p1) end

---@class LayoutElement: Behaviour
---@field ignoreLayout boolean
---@field preferredHeight number
---@field preferredWidth number
LayoutElement = {}

---@class LayoutGroup: Behaviour
LayoutGroup = {}

---@class Light: Behaviour
---@field color Color
---@field cullingMask integer
---@field intensity number
---@field range number
---@field shadowStrength number
---@field shadows LightShadows
---@field spotAngle number
---@field type LightType
Light = {}

---@enum LightShadows
LightShadows = {
  None = 0,
  Soft = 2,
  Hard = 1,
}

---@enum LightType
LightType = {
  Area = 3,
  Spot = 0,
  Directional = 1,
  Point = 2,
}

---@enum LoadSceneMode
LoadSceneMode = {
  Additive = 1,
  Single = 0,
}

---@class Loading: Behaviour
Loading = {}
---@param p1 Camera
function Loading:EndLoading(p1) end

---@enum LocalAssetStatus
LocalAssetStatus = {
  LocalNonExistent = 3,
  NonExistent = 0,
  Ready = 1,
  AsyncLoading = 2,
}

---@class LongPressGesture: Gesture
LongPressGesture = {}
---@return LongPressGesture
function LongPressGesture.New() end

---@enum LoopType
LoopType = {
  Incremental = 2,
  Restart = 0,
  Yoyo = 1,
}

---@class LuaByteReceiver: Receiver
---@field OnReceived ReceivedEvent read only
LuaByteReceiver = {}
---@return LuaByteReceiver
function LuaByteReceiver.New() end
---@param p1 any
function LuaByteReceiver:Listen(p1) end

---@class LuaByteSender: Sender
LuaByteSender = {}
---@return LuaByteSender
function LuaByteSender.New() end
---@param p1 integer
---@param p2 string
---@overload fun(self: LuaByteSender, p1: integer, p2: integer, p3: string)
function LuaByteSender:Send(p1, p2) end

---@class LuaByteSession: TCPSession
---@field LuaByteReceiver LuaByteReceiver read only
---@field LuaByteSender LuaByteSender read only
LuaByteSession = {}
---@return LuaByteSession
function LuaByteSession.New() end
---@param p1 any
function LuaByteSession:ListenConnected(p1) end
---@param p1 any
function LuaByteSession:ListenDisconnected(p1) end

---@class LuaEventBridge
---@field Instance LuaEventBridge on the type, read only
LuaEventBridge = {}
---@param p1 integer
---@param p2 Object
---@param p3 any
---@param p4 any
---@overload fun(self: LuaEventBridge, p1: string, p2: Object, p3: any, p4: any)
function LuaEventBridge:SendToLuaEvent(p1, p2, p3, p4) end
---@param p1 fun(p1: integer, p2: Object, p3: any, p4: any)
function LuaEventBridge:SetIntEventHandler(p1) end
---@param p1 fun(p1: string, p2: Object, p3: any, p4: any)
function LuaEventBridge:SetStringEventHandler(p1) end

---@class MapTips: Behaviour
---@field target Transform
MapTips = {}
---@param p1 number
---@param p2 number
---@param p3 number
---@return Vector2
function MapTips:WorldToScreenPoint(p1, p2, p3) end

---@class Mask: Behaviour
---@field showMaskGraphic boolean
Mask = {}

---@class Material: Object
---@field shader string
Material = {}
---@return Material
---@overload fun(p1: string): Material
---@overload fun(p1: string, p2: string): Material
function Material.New() end
---@param p1 string
---@return Vector4
function Material:GetColor(p1) end
---@param p1 string
---@return number
function Material:GetFloat(p1) end
---@param p1 string
---@return integer
function Material:GetInt(p1) end
---@param p1 string
---@return boolean
function Material:HasProperty(p1) end
---@return Material
function Material:Instantiate() end
---@param p1 string
---@param p2 Vector4
function Material:SetColor(p1, p2) end
---@param p1 string
---@param p2 number
function Material:SetFloat(p1, p2) end
---@param p1 string
---@param p2 integer
function Material:SetInt(p1, p2) end

---@class MeshCollider: Collider
---@field convex boolean
MeshCollider = {}

---@class MeshRenderer: Renderer
MeshRenderer = {}

---@enum NetworkReachability
NetworkReachability = {
  NotReachable = 0,
  ReachableViaLocalAreaNetwork = 2,
  ReachableViaCarrierDataNetwork = 1,
}

---@class NoticeController: Behaviour
---@field Instance NoticeController on the type, read only
NoticeController = {}
---@param p1 string
function NoticeController:AddMessage(p1) end
function NoticeController:Init() end
function NoticeController:Scrolling() end

---@class Object
---@field name string
Object = {}
---@param p1 Object
function Object.Destroy(p1) end
---@param p1 GameObject
function Object.DontDestroyOnLoad(p1) end
---@return integer
function Object:GetInstanceID() end
---@return string
function Object:ToString() end

---@class OuterPackageFileCheckResult
---@field FirstPackageCheckFailFile string[]
---@field FirstPackageMissingFile string[]
---@field SubPackageCheckFailFile string[]
---@field SubPackageMissingFile string[]
OuterPackageFileCheckResult = {}

---@enum OuterPackageFileCheckType
OuterPackageFileCheckType = {
  All = 0,
  SubPackage = 2,
  FirstPackage = 1,
}

---@class PanGesture: Gesture
PanGesture = {}
---@return PanGesture
function PanGesture.New() end

---@class ParticleSystem: Behaviour
---@field isPaused boolean read only
---@field isPlaying boolean read only
---@field isStopped boolean read only
---@field particleCount integer read only
---@field time number read only
ParticleSystem = {}
function ParticleSystem:Clear() end
---@param p1 integer
function ParticleSystem:Emit(p1) end
---@return boolean
function ParticleSystem:IsAlive() end
function ParticleSystem:Pause() end
function ParticleSystem:Play() end
function ParticleSystem:Stop() end

---@class ParticlesFollow: Behaviour
ParticlesFollow = {}
---@overload fun(self: ParticlesFollow, p1: RectTransform)
function ParticlesFollow:Play() end
---@param p1 RectTransform
function ParticlesFollow:SetTarget(p1) end

---@class Physics
---@field gravity Vector3 on the type
Physics = {}
---@param p1 Vector3
---@param p2 number
---@param p3 integer?
---@return Collider[]
function Physics.OverlapSphere(p1, p2, p3) end
---@param p1 Ray
---@return RaycastHit?
---@overload fun(p1: Ray, p2: number): RaycastHit?
---@overload fun(p1: Ray, p2: number, p3: integer): RaycastHit?
function Physics.Raycast(p1) end
---@param p1 Ray
---@return RaycastHit[]
---@overload fun(p1: Ray, p2: number, p3: integer): RaycastHit[]
function Physics.RaycastAll(p1) end
function Physics.SyncTransforms() end

---@enum PlayState
PlayState = {
  Paused = 0,
  Playing = 1,
}

---@class PlayableDirector: Behaviour
---@field paused UIEvent read only
---@field played UIEvent read only
---@field state PlayState read only
---@field stopped UIEvent read only
---@field time number
---@field duration number
---@field extrapolationMode DirectorWrapMode
---@field playOnAwake boolean
---@field playableAsset string
PlayableDirector = {}
function PlayableDirector:Pause() end
function PlayableDirector:Play() end
function PlayableDirector:Resume() end
function PlayableDirector:Stop() end

---@class PlayerPrefs
PlayerPrefs = {}
function PlayerPrefs.DeleteAll() end
---@param p1 string
function PlayerPrefs.DeleteKey(p1) end
---@param p1 string
---@return number
---@overload fun(p1: string, p2: number): number
function PlayerPrefs.GetFloat(p1) end
---@param p1 string
---@return integer
---@overload fun(p1: string, p2: integer): integer
function PlayerPrefs.GetInt(p1) end
---@param p1 string
---@return string
---@overload fun(p1: string, p2: string): string
function PlayerPrefs.GetString(p1) end
---@param p1 string
---@return boolean
function PlayerPrefs.HasKey(p1) end
function PlayerPrefs.Save() end
---@param p1 string
---@param p2 number
function PlayerPrefs.SetFloat(p1, p2) end
---@param p1 string
---@param p2 integer
function PlayerPrefs.SetInt(p1, p2) end
---@param p1 string
---@param p2 string
function PlayerPrefs.SetString(p1, p2) end

---@class PointerEventData
---@field pointerCurrentRaycast GameObject read only
---@field pointerDrag GameObject read only
---@field pointerEnter GameObject read only
---@field pointerPress GameObject read only
---@field button integer
---@field clickCount integer
---@field clickTime number
---@field delta Vector2
---@field dragging boolean
---@field eligibleForClick boolean
---@field pointerId integer
---@field position Vector2
---@field pressPosition Vector2
---@field scrollDelta Vector2
PointerEventData = {}
function PointerEventData:Use() end

---@class Quaternion
---@field identity Quaternion on the type, read only
---@field eulerAngles Vector3 read only
---@field w number
---@field x number
---@field y number
---@field z number
---@operator mul(Quaternion): Quaternion
---@operator mul(Vector3): Vector3
Quaternion = {}
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 number
---@return Quaternion
function Quaternion.New(p1, p2, p3, p4) end
---@param p1 number
---@param p2 number
---@param p3 number
---@return Quaternion
function Quaternion.Euler(p1, p2, p3) end

---@class RawImage: Graphic
---@field texture Texture2D
---@field uvRect Rect
RawImage = {}

---@class Ray
---@field direction Vector3
---@field origin Vector3
Ray = {}
---@param p1 Vector3
---@param p2 Vector3
---@return Ray
function Ray.New(p1, p2) end
---@param p1 number
---@return Vector3
function Ray:GetPoint(p1) end

---@class RaycastHit
---@field transform Transform read only
---@field collider Collider
---@field distance number
---@field normal Vector3
---@field point Vector3
RaycastHit = {}

---@class ReceivedEvent
ReceivedEvent = {}
---@param p1 any
function ReceivedEvent:Add(p1) end
---@param p1 any
function ReceivedEvent:Remove(p1) end

---@class Receiver
Receiver = {}
---@param p1 string
function Receiver:Receive(p1) end
function Receiver:Reset() end
function Receiver:Update() end

---@class Rect
---@field height number
---@field width number
---@field x number
---@field y number
Rect = {}
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 number
---@return Rect
function Rect.New(p1, p2, p3, p4) end
---@param p1 Vector2
---@return boolean
function Rect:Contains(p1) end

---@class RectMask2D: Behaviour
RectMask2D = {}

---@class RectTransform: Transform
---@field anchorMax Vector2
---@field anchorMin Vector2
---@field anchoredPosition Vector2
---@field pivot Vector2
---@field sizeDelta Vector2
RectTransform = {}
---@return Vector3[]
function RectTransform:GetWorldCorners() end

---@class RectTransformExtension
RectTransformExtension = {}
---@param p1 RectTransform
function RectTransformExtension.NormalizeRectTransform(p1) end

---@class RecyclingCellView: Behaviour
---@field active boolean
---@field cellIndex integer
---@field dataIndex integer
RecyclingCellView = {}
function RecyclingCellView:RefreshCellView() end

---@class RecyclingListView: Behaviour
---@field NumberOfCells integer read only
---@field ScrollPosition number
---@field ScrollSize number read only
---@field scrollDirection RecyclingListView.ScrollDirection
---@field spacing number
RecyclingListView = {}
function RecyclingListView:RefreshActiveCellViews() end
---@param p1 number?
function RecyclingListView:ReloadData(p1) end

---@enum RecyclingListView.ScrollDirection
RecyclingListView.ScrollDirection = {
  Horizontal = 1,
  Vertical = 0,
}

---@class Renderer: Component
---@field enabled boolean
---@field materials Material[]
---@field sharedMaterial Material read only
---@field sharedMaterials Material[]
Renderer = {}

---@class ResourceRequest: AsyncOperation
---@field asset Object read only
ResourceRequest = {}

---@class Resources
Resources = {}
---@param p1 string
---@return boolean
function Resources.Exists(p1) end
---@param p1 string
---@param p2 table|string
---@return Object
function Resources.Load(p1, p2) end
---@param p1 string
---@param p2 table|string
---@return ResourceRequest
function Resources.LoadAsync(p1, p2) end
---@param p1 string
---@return string?
function Resources.LoadBytes(p1) end
---@param p1 string
---@return string?
function Resources.LoadText(p1) end

---@class Rigidbody: Component
---@field isKinematic boolean
---@field mass number
---@field useGravity boolean
---@field velocity Vector3
Rigidbody = {}

---@class RotateGesture: Gesture
---@field RotationDegreesDelta number read only
RotateGesture = {}
---@return RotateGesture
function RotateGesture.New() end

---@class SDKHelper
SDKHelper = {}
function SDKHelper.Init() end
---@param p1 fun(p1: string, p2: string?, p3: string?)
---@param p2 fun()
function SDKHelper.Login(p1, p2) end
function SDKHelper.Logout() end
---@param p1 string
---@param p2 fun()
function SDKHelper.StartupAntiAddiction(p1, p2) end

---@class SafeAreaPanel: Behaviour
---@field curDeviceOrientation DeviceOrientation
---@field excludeTransform RectTransform[]
---@field target RectTransform
SafeAreaPanel = {}
---@param p1 DeviceOrientation
function SafeAreaPanel:Apply(p1) end

---@class ScaleGesture: Gesture
---@field ScaleChange number read only
---@field ScaleMultiplier number read only
ScaleGesture = {}
---@return ScaleGesture
function ScaleGesture.New() end

---@class Scene
---@field IsValid boolean read only
---@field buildIndex integer read only
---@field isLoaded boolean read only
---@field name string read only
---@field path string read only
---@field rootCount integer read only
Scene = {}
---@return GameObject[]
function Scene:GetRootGameObjects() end

---@class SceneLoadOperation
---@field isDone boolean read only
---@field keepWaiting boolean read only
---@field param any read only
---@field progress number read only
SceneLoadOperation = {}
---@param p1 fun(p1: SceneLoadOperation)
function SceneLoadOperation:SetCompleted(p1) end

---@class SceneManager
---@field sceneCount integer on the type, read only
SceneManager = {}
---@return string[]
function SceneManager.BuiltinScenes() end
---@return Scene
function SceneManager.GetActiveScene() end
---@param p1 integer
---@return Scene
function SceneManager.GetSceneAt(p1) end
---@param p1 string
---@return Scene
function SceneManager.GetSceneByName(p1) end
---@param p1 string
---@return Scene
---@overload fun(p1: string, p2: LoadSceneMode): Scene
function SceneManager.LoadScene(p1) end
---@param p1 string
---@return AsyncSceneOperation
---@overload fun(p1: string, p2: LoadSceneMode): AsyncSceneOperation
function SceneManager.LoadSceneAsync(p1) end
---@param p1 Scene
---@return boolean
function SceneManager.SetActiveScene(p1) end
---@param p1 string
---@return AsyncSceneOperation
function SceneManager.UnloadSceneAsync(p1) end

---@class SceneObjectExtension
SceneObjectExtension = {}
---@param p1 GameObject
---@overload fun(p1: Transform)
function SceneObjectExtension.DestroyChildren(p1) end
---@param p1 GameObject
function SceneObjectExtension.DumpShaderKeywords(p1) end
---@param p1 GameObject
---@param p2 boolean
function SceneObjectExtension.SetCastShadows(p1, p2) end
---@param p1 GameObject
---@param p2 string
---@param p3 boolean
function SceneObjectExtension.SetLayer(p1, p2, p3) end
---@param p1 GameObject
---@param p2 integer
---@param p3 boolean
function SceneObjectExtension.SetLayerInt(p1, p2, p3) end
---@param p1 GameObject
---@param p2 integer
---@param p3 boolean
function SceneObjectExtension.SetOrderInLayer(p1, p2, p3) end
---@param p1 GameObject
---@param p2 boolean
function SceneObjectExtension.SetReceiveShadows(p1, p2) end

---@class SceneObjectHelper
SceneObjectHelper = {}
function SceneObjectHelper.ClearAllInvalidCache() end
---@param p1 IAssetRef
---@return GameObject
function SceneObjectHelper.Instantiate(p1) end
---@param p1 GameObject
function SceneObjectHelper._Destroy(p1) end

---@class SceneRoutine
---@field isDone boolean read only
---@field keepWaiting boolean read only
SceneRoutine = {}

---@class Screen
---@field dpi number on the type, read only
---@field height integer on the type, read only
---@field orientation ScreenOrientation on the type
---@field safeArea Rect on the type, read only
---@field width integer on the type, read only
Screen = {}
---@param p1 string
function Screen.Capture(p1) end

---@enum ScreenOrientation
ScreenOrientation = {
  AutoRotation = 5,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
}

---@class ScrollRect: Behaviour
---@field dragging boolean read only
---@field horizontalNormalizedPosition number
---@field normalizedPosition Vector2
---@field onValueChanged UIEventVector2 read only
---@field verticalNormalizedPosition number
---@field content RectTransform
---@field decelerationRate number
---@field elasticity number
---@field horizontal boolean
---@field inertia boolean
---@field movementType integer
---@field velocity Vector2
---@field vertical boolean
---@field viewport RectTransform
ScrollRect = {}
function ScrollRect:StopMovement() end

---@class ScrollRectDrag: Behaviour
---@field onEndDragState boolean
ScrollRectDrag = {}

---@enum SeekOrigin
SeekOrigin = {
  Begin = 0,
  End = 2,
  Current = 1,
}

---@class Selectable: Behaviour
---@field interactable boolean
---@field targetGraphic Graphic
Selectable = {}
---@return boolean
function Selectable:IsInteractable() end

---@class SendBuffer
---@field Count integer read only
SendBuffer = {}
---@param p1 integer
---@return string
function SendBuffer:ReadBytes(p1) end
---@return integer
function SendBuffer:ReadInt() end

---@class Sender
---@field MaxQueuedBytes integer
Sender = {}
---@return SendBuffer
function Sender:GetBuffer() end
---@param p1 LuaByteSession
function Sender:Init(p1) end

---@class Session
---@field IsConnected boolean read only
---@field OnConnected SessionConnectedEvent read only
---@field OnDisconnected SessionDisconnectedEvent read only
Session = {}
---@param p1 any
---@param p2 any
---@param p3 fun(p1: boolean)
function Session:Connect(p1, p2, p3) end
function Session:Disconnect() end
---@return Receiver
function Session:GetReceiver() end
---@return Sender
function Session:GetSender() end
function Session:Update() end

---@class SessionConnectedEvent
SessionConnectedEvent = {}
---@param p1 any
function SessionConnectedEvent:Add(p1) end
---@param p1 any
function SessionConnectedEvent:Remove(p1) end

---@class SessionDisconnectedEvent
SessionDisconnectedEvent = {}
---@param p1 any
function SessionDisconnectedEvent:Add(p1) end
---@param p1 any
function SessionDisconnectedEvent:Remove(p1) end

---@class SkinnedMeshRenderer: Renderer
SkinnedMeshRenderer = {}

---@class Slider: Selectable
---@field maxValue number
---@field minValue number
---@field normalizedValue number
---@field onValueChanged UIEventFloat read only
---@field value number
---@field wholeNumbers boolean
Slider = {}
---@param p1 number
function Slider:SetValueWithoutNotify(p1) end

---@class SphereCollider: Collider
---@field radius number
---@field center Vector3
SphereCollider = {}

---@class Sprite: Object
---@field texture Texture2D read only
Sprite = {}

---@class SpriteAtlas: Object
---@field spriteCount integer read only
SpriteAtlas = {}
---@param p1 string
---@return Sprite
function SpriteAtlas:GetSprite(p1) end

---@class Stream
---@field Length integer read only
---@field Position integer read only
Stream = {}
function Stream:Close() end
function Stream:Dispose() end
function Stream:Flush() end
---@param p1 integer
---@return string
function Stream:Read(p1) end
---@param p1 integer
---@param p2 SeekOrigin
---@return integer
function Stream:Seek(p1, p2) end
---@param p1 string
function Stream:Write(p1) end

---@enum SubpackageError
SubpackageError = {
  MissingError = 8,
  None = 0,
  Pause = 1,
  NetworkChange = 2,
  DecodeError = 3,
  CheckFail = 4,
  DownloadError = 5,
  HttpStatusCode404Error = 6,
  HardDiskFullError = 7,
}

---@enum SubpackageMode
SubpackageMode = {
  AddUnrecordedAssetToFirstpackage = 1,
  CreateOtherTagForUnrecordedAsset = 0,
}

---@enum SubpackageState
SubpackageState = {
  Complete = 9,
  Idle = 0,
  Ready = 1,
  Downloading = 2,
  WaitLocalAreaNetwork = 3,
  DownloadingError = 4,
  SplitingError = 5,
  Pause = 6,
  Spliting = 7,
  Abort = 8,
}

---@class SystemInfo
---@field deviceModel string on the type, read only
---@field graphicsDeviceType string on the type, read only
---@field graphicsShaderLevel integer on the type, read only
---@field processorCount integer on the type, read only
---@field processorFrequency integer on the type, read only
---@field supportsInstancing boolean on the type, read only
---@field supportsShadows boolean on the type, read only
---@field systemMemorySize integer on the type, read only
SystemInfo = {}

---@class TCPSession: Session
TCPSession = {}
---@return TCPSession
function TCPSession.New() end

---@class TapGesture: Gesture
TapGesture = {}
---@return TapGesture
function TapGesture.New() end

---@class Text: Graphic
---@field alignment TextAnchor
---@field fontSize integer
---@field fontStyle FontStyle
---@field horizontalOverflow integer
---@field lineSpacing number
---@field preferredHeight number read only
---@field preferredWidth number read only
---@field resizeTextForBestFit boolean
---@field resizeTextMaxSize integer
---@field resizeTextMinSize integer
---@field supportRichText boolean
---@field text string
---@field verticalOverflow integer
Text = {}

---@enum TextAnchor
TextAnchor = {
  LowerRight = 8,
  UpperLeft = 0,
  UpperCenter = 1,
  UpperRight = 2,
  MiddleLeft = 3,
  MiddleCenter = 4,
  MiddleRight = 5,
  LowerLeft = 6,
  LowerCenter = 7,
}

---@class TextAsset: Object
---@field bytes string read only
---@field text string read only
TextAsset = {}

---@enum TextEncoding
TextEncoding = {
  BigEndianUnicode = 2,
  UTF8 = 0,
  Unicode = 1,
}

---@class Texture2D: Object
---@field height integer read only
---@field width integer read only
Texture2D = {}

---@class Time
---@field deltaTime number on the type, read only
---@field fixedDeltaTime number on the type, read only
---@field frameCount integer on the type, read only
---@field realtimeSinceStartup number on the type, read only
---@field time number on the type, read only
---@field timeScale number on the type
---@field unscaledDeltaTime number on the type, read only
---@field unscaledTime number on the type, read only
Time = {}

---@class Toggle: Selectable
---@field group ToggleGroup
---@field isOn boolean
---@field onValueChanged UIEventBool read only
Toggle = {}
---@param p1 boolean
function Toggle:SetIsOnWithoutNotify(p1) end

---@class ToggleGroup: Behaviour
---@field allowSwitchOff boolean
ToggleGroup = {}
---@return boolean
function ToggleGroup:AnyTogglesOn() end
---@param p1 boolean
function ToggleGroup:SetAllTogglesOff(p1) end

---@class Touch
---@field deltaPosition Vector2
---@field deltaTime number
---@field fingerId integer
---@field phase TouchPhase
---@field position Vector2
---@field rawPosition Vector2
---@field tapCount integer
Touch = {}

---@enum TouchPhase
TouchPhase = {
  Began = 0,
  Canceled = 4,
  Moved = 1,
  Stationary = 2,
  Ended = 3,
}

---@class Transform: Component
---@field childCount integer read only
---@field parent Transform
---@field position Vector3
---@field rotation Quaternion
---@field localPosition Vector3
---@field localRotation Quaternion
---@field localScale Vector3
Transform = {}
---@param p1 string
---@return Transform
function Transform:Find(p1) end
---@param p1 integer
---@return Transform
function Transform:GetChild(p1) end
---@return integer
function Transform:GetSiblingIndex() end
---@param p1 Vector3
---@return Vector3
function Transform:InverseTransformPoint(p1) end
---@param p1 Transform
function Transform:SetParent(p1) end
---@param p1 integer
function Transform:SetSiblingIndex(p1) end
---@param p1 Vector3
---@return Vector3
function Transform:TransformPoint(p1) end

---@class TriggerEvent
---@field listenerCount integer read only
TriggerEvent = {}
---@param p1 any
function TriggerEvent:AddListener(p1) end
---@param p1 PointerEventData
function TriggerEvent:Invoke(p1) end
function TriggerEvent:RemoveAllListeners() end
---@param p1 any
function TriggerEvent:RemoveListener(p1) end

---@class Tween
---@field delay number read only
---@field duration number read only
---@field position number read only
---@field unscaledTime boolean read only
Tween = {}
function Tween:Complete() end
---@return integer
function Tween:CompletedLoops() end
---@param p1 number
function Tween:Goto(p1) end
---@return boolean
function Tween:IsActive() end
---@return boolean
function Tween:IsComplete() end
---@return boolean
function Tween:IsPlaying() end
---@param p1 boolean?
function Tween:Kill(p1) end
---@param p1 fun()
---@return Tween
function Tween:OnComplete(p1) end
---@param p1 fun()
---@return Tween
function Tween:OnKill(p1) end
---@param p1 fun()
---@return Tween
function Tween:OnStart(p1) end
---@param p1 fun()
---@return Tween
function Tween:OnStepComplete(p1) end
---@param p1 fun()
---@return Tween
function Tween:OnUpdate(p1) end
function Tween:Pause() end
function Tween:Play() end
---@param p1 number
---@return Tween
function Tween:SetDelay(p1) end
---@param p1 Ease
---@return Tween
function Tween:SetEase(p1) end
---@param p1 integer
---@param p2 LoopType?
---@return Tween
function Tween:SetLoops(p1, p2) end
---@param p1 boolean?
---@return Tween
function Tween:SetRelative(p1) end
---@param p1 Object
---@return Tween
function Tween:SetTarget(p1) end
---@param p1 boolean
---@return Tween
function Tween:SetUnscaledTime(p1) end

---@class TweenSequence: Tween
TweenSequence = {}
---@param p1 Tween
---@return TweenSequence
function TweenSequence:Append(p1) end
---@param p1 fun()
---@return TweenSequence
function TweenSequence:AppendCallback(p1) end
---@param p1 number
---@return TweenSequence
function TweenSequence:AppendInterval(p1) end
---@param p1 number
---@param p2 Tween
---@return TweenSequence
function TweenSequence:Insert(p1, p2) end
---@param p1 number
---@param p2 fun()
---@return TweenSequence
function TweenSequence:InsertCallback(p1, p2) end
---@param p1 Tween
---@return TweenSequence
function TweenSequence:Join(p1) end

---@class Tweens
---@field playingCount integer on the type, read only
Tweens = {}
---@param p1 Material
---@param p2 Vector4
---@param p3 number
---@return Tween
function Tweens.Colour(p1, p2, p3) end
---@param p1 Material
---@param p2 number
---@param p3 number
---@return Tween
function Tweens.Fade(p1, p2, p3) end
---@param p1 Object
---@param p2 boolean?
---@return integer
function Tweens.Kill(p1, p2) end
---@param p1 boolean?
---@return integer
function Tweens.KillAll(p1) end
---@param p1 Transform
---@param p2 Vector3
---@param p3 number
---@return Tween
function Tweens.Move(p1, p2, p3) end
---@param p1 Transform
---@param p2 Vector3
---@param p3 number
---@return Tween
function Tweens.MoveLocal(p1, p2, p3) end
---@param p1 Transform
---@param p2 integer
---@param p3 number
---@param p4 number
---@return Tween
function Tweens.MoveLocalAxis(p1, p2, p3, p4) end
---@param p1 Transform
---@param p2 Vector3
---@param p3 number
---@return Tween
function Tweens.Rotate(p1, p2, p3) end
---@param p1 Transform
---@param p2 Vector3
---@param p3 number
---@return Tween
function Tweens.Scale(p1, p2, p3) end
---@return TweenSequence
function Tweens.Sequence() end
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 fun(p1: number)
---@return Tween
function Tweens.Value(p1, p2, p3, p4) end

---@class UIBlockPanel: Behaviour
---@field EVENT_ID_TEMPLATE string on the type
---@field blockEvent boolean
---@field image Image
UIBlockPanel = {}
---@param p1 RectTransform
---@param p2 boolean
---@param p3 fun()
---@param p4 integer
function UIBlockPanel:BlockUI(p1, p2, p3, p4) end

---@class UIBlurLayer: Behaviour
---@field blurColor Color
---@field blurIterations integer
---@field blurSpreadSize number
---@field downSampleNum integer
---@field shaderName string
UIBlurLayer = {}
function UIBlurLayer:DoBlur() end

---@class UICodeGenerator: Behaviour
---@field LuaUIElements string[] on the type, read only
---@field Facade UIFacade read only
---@field blurBackground boolean
---@field blurColor Color
---@field exclusion boolean
---@field isModal boolean
---@field moduleName string
---@field outsideClickEvent boolean
---@field uiName string
---@field windowLayer UIWindowLayer
UICodeGenerator = {}

---@enum UICodeGenerator.LuaEventTriggerEventType
UICodeGenerator.LuaEventTriggerEventType = {
  EndLongPress = 256,
  Nothing = 0,
  PointerDown = 1,
  PointerUp = 2,
  PointerClick = 4,
  PointerDoubleClick = 8,
  Drag = 16,
  BeginDrag = 32,
  EndDrag = 64,
  BeginLongPress = 128,
}

---@class UIElement
---@field reference Object read only
---@field localizationKey string
---@field name string
---@field type UIElement.ElementType
UIElement = {}
---@return UIElement
---@overload fun(p1: string, p2: UIElement.ElementType): UIElement
function UIElement.New() end

---@enum UIElement.ElementType
UIElement.ElementType = {
  PARTICLESYSTEM = 18,
  TEXT = 0,
  BUTTON = 1,
  IMAGE = 2,
  RAWIMAGE = 3,
  CANVAS = 4,
  SLIDER = 5,
  DROPDOWN = 6,
  GRID = 7,
  INPUTFIELD = 8,
  TOGGLE = 9,
  TOGGLEGROUP = 10,
  ANIMATION = 11,
  TRANSFORM = 12,
  ANIMATOR = 13,
  CAMERA = 14,
  NESTPREFAB = 15,
  TEXTMESH = 16,
  RECTTRANSFORM = 17,
}

---@class UIEvent
---@field listenerCount integer read only
UIEvent = {}
---@param p1 any
function UIEvent:AddListener(p1) end
function UIEvent:Invoke() end
function UIEvent:RemoveAllListeners() end
---@param p1 any
function UIEvent:RemoveListener(p1) end

---@class UIEventBool
---@field listenerCount integer read only
UIEventBool = {}
---@param p1 any
function UIEventBool:AddListener(p1) end
---@param p1 boolean
function UIEventBool:Invoke(p1) end
function UIEventBool:RemoveAllListeners() end
---@param p1 any
function UIEventBool:RemoveListener(p1) end

---@class UIEventFloat
---@field listenerCount integer read only
UIEventFloat = {}
---@param p1 any
function UIEventFloat:AddListener(p1) end
---@param p1 number
function UIEventFloat:Invoke(p1) end
function UIEventFloat:RemoveAllListeners() end
---@param p1 any
function UIEventFloat:RemoveListener(p1) end

---@class UIEventInt
---@field listenerCount integer read only
UIEventInt = {}
---@param p1 any
function UIEventInt:AddListener(p1) end
---@param p1 integer
function UIEventInt:Invoke(p1) end
function UIEventInt:RemoveAllListeners() end
---@param p1 any
function UIEventInt:RemoveListener(p1) end

---@class UIEventString
---@field listenerCount integer read only
UIEventString = {}
---@param p1 any
function UIEventString:AddListener(p1) end
---@param p1 string
function UIEventString:Invoke(p1) end
function UIEventString:RemoveAllListeners() end
---@param p1 any
function UIEventString:RemoveListener(p1) end

---@class UIEventTrigger: EventTrigger
---@field onBeginLongPress UIEvent read only
---@field onDoubleClick UIEvent read only
---@field onEndLongPress UIEvent read only
---@field ClickedCount integer
---@field ClickedInterval number
---@field Hold boolean
---@field count number
---@field holdTime number
---@field lastClickedTime number
UIEventTrigger = {}
---@param p1 EventTriggerType
---@param p2 fun(p1: PointerEventData)
function UIEventTrigger:AddListenerHelper(p1, p2) end
function UIEventTrigger:RemoveAllListeners() end

---@enum UIEventType
UIEventType = {
  None = 0,
  PointerDoubleClick = 204,
  Default = 1,
  PointerDown = 102,
  PointerUp = 103,
  PointerClick = 104,
  Drag = 105,
  BeginDrag = 113,
  EndDrag = 114,
  BeginLongPress = 115,
  EndLongPress = 116,
  InputValueChanged = 117,
}

---@class UIEventVector2
---@field listenerCount integer read only
UIEventVector2 = {}
---@param p1 any
function UIEventVector2:AddListener(p1) end
---@param p1 Vector2
function UIEventVector2:Invoke(p1) end
function UIEventVector2:RemoveAllListeners() end
---@param p1 any
function UIEventVector2:RemoveListener(p1) end

---@class UIFacade: Behaviour
---@field init boolean
---@field lineAnchors integer[]
---@field lineTags string[]
UIFacade = {}
---@param p1 Object
---@param p2 UIElement.ElementType
---@param p3 string
function UIFacade:AddElement(p1, p2, p3) end
---@param p1 string
---@return Object
function UIFacade:GetReferenceByName(p1) end
---@param p1 string
---@return Sprite
function UIFacade:GetSprite(p1) end
---@param p1 string
function UIFacade:RemoveElement(p1) end

---@class UIMultiScrollIndex: Behaviour
---@field Index integer
UIMultiScrollIndex = {}
---@param p1 UIMultiScroller
function UIMultiScrollIndex:SetScroller(p1) end

---@class UIMultiScroller: Behaviour
---@field DataCount integer read only
---@field Start boolean read only
---@field OnItemCreate fun(p1: integer, p2: GameObject)
---@field OnItemRecycle fun(p1: integer, p2: GameObject)
---@field VisibleRegionHeight number
---@field VisibleRegionRows integer
---@field _ScrollRect ScrollRect
---@field _content RectTransform
---@field _movement UIMultiScroller.Arrangement
---@field cellHeight integer
---@field cellWidth integer
---@field itemPrefab GameObjectTemplate
---@field maxPerLine integer
---@field spacingX integer
---@field spacingY integer
---@field viewCount integer
UIMultiScroller = {}
---@param p1 integer
function UIMultiScroller:CreateItem(p1) end
---@param p1 integer
---@return GameObject
function UIMultiScroller:GetItemByIndex(p1) end
---@param p1 integer
---@return Vector3
function UIMultiScroller:GetPosition(p1) end
---@param p1 integer
---@return number
function UIMultiScroller:GetScrollbarValueByIndex(p1) end
---@param p1 number
---@return number
function UIMultiScroller:GetScrollbarValueByPosY(p1) end
---@param p1 integer
function UIMultiScroller:Init(p1) end
---@param p1 Vector2?
function UIMultiScroller:OnValueChange(p1) end
---@param p1 UIMultiScrollIndex
function UIMultiScroller:RecycleItem(p1) end
function UIMultiScroller:ResetScroller() end

---@enum UIMultiScroller.Arrangement
UIMultiScroller.Arrangement = {
  Horizontal = 0,
  Vertical = 1,
}

---@class UIObjectList: Behaviour
UIObjectList = {}
---@param p1 string
---@return GameObject
function UIObjectList:GetObject(p1) end

---@class UIPlayEffect: Behaviour
---@field EffectID integer
UIPlayEffect = {}

---@class UIRayCaster: GraphicRaycaster
UIRayCaster = {}

---@class UIScrollCellAlphaChange: Behaviour
---@field alhpa number
---@field canvasGroup CanvasGroup
---@field direction UIScrollCellAlphaChange.Direction
---@field localPos Vector2
---@field rectTransformScroll RectTransform
---@field screenPos Vector2
UIScrollCellAlphaChange = {}

---@enum UIScrollCellAlphaChange.Direction
UIScrollCellAlphaChange.Direction = {
  Horizontal = 1,
  Vertical = 0,
}

---@class UIScroller: Behaviour
---@field ElementCount integer read only
---@field ElementSizeVec2 Vector2 read only
---@field scrollingPanel RectTransform read only
---@field OnFocusChanged fun(p1: integer)
---@field center RectTransform
---@field direction UIScroller.ScrollDirection
---@field disableUnfocused boolean
---@field elementShrinkage Vector2
---@field focusedElementIndex integer
---@field loop boolean
---@field minScale Vector2
---@field moveToCenterSpeed number
---@field openAlphaChange boolean
---@field result string?
---@field scrollRect ScrollRect
---@field startingIndex integer
---@field stopMomentumOnEnd boolean
UIScroller = {}
---@param p1 integer
function UIScroller:SnapToElement(p1) end
---@param p1 integer
---@param p2 GameObject[]?
function UIScroller:updateChildren(p1, p2) end

---@enum UIScroller.ScrollDirection
UIScroller.ScrollDirection = {
  Horizontal = 1,
  Vertical = 0,
}

---@class UISpriteList: Behaviour
UISpriteList = {}
---@param p1 string
---@return Sprite
function UISpriteList:GetSprite(p1) end

---@enum UIWindowLayer
UIWindowLayer = {
  TopLayer1 = 21,
  BaseLayer0 = 1,
  BaseLayer1 = 2,
  CommonLayer = 10,
  TopLayer0 = 20,
}

---@class Utility
---@field EVERYTHING_LAYER integer on the type
---@field UI_LAYER integer on the type
---@field UI_SCENE integer on the type
Utility = {}
---@param p1 SkinnedMeshRenderer
---@param p2 Material[]
---@return SkinnedMeshRenderer
function Utility.AddMaterialsToEnd(p1, p2) end
---@param p1 string
---@return integer
---@return integer
---@return integer
---@return integer
function Utility.ColorHx16ToRGBA(p1) end
---@param p1 integer
---@return integer
function Utility.EnumToNum(p1) end
---@param p1 string
---@return string
function Utility.FileReadAllText(p1) end
---@param p1 string
---@param p2 string
function Utility.FileWriteAllText(p1, p2) end
---@return integer
function Utility.GetAllLayerExcludeUI() end
---@param p1 Renderer
---@param p2 string
---@return Material
function Utility.GetMaterialByName(p1, p2) end
---@param p1 Transform
---@param p2 string
---@return Transform
function Utility.GetTransformInChildren(p1, p2) end
---@param p1 RectTransform
---@return Vector3[]?
function Utility.GetWorldCorners(p1) end
---@param p1 Object
---@return boolean
function Utility.IsObjectNull(p1) end
---@param p1 GameObject
---@return boolean
function Utility.IsSceneObjectNull(p1) end
---@param p1 Transform
---@return boolean
function Utility.IsTransformNull(p1) end
---@param p1 Object
---@return string
function Utility.Object2String(p1) end
---@param p1 integer
---@param p2 integer
---@param p3 integer
---@param p4 integer
---@return string
function Utility.RGBAToColorHx16(p1, p2, p3, p4) end
---@param p1 string
---@param p2 string
---@return boolean
function Utility.Regex_IsMatch(p1, p2) end
---@param p1 Renderer
---@param p2 Material
function Utility.RemoveMaterial(p1, p2) end
---@param p1 Renderer
---@param p2 Material[]
function Utility.RemoveMaterials(p1, p2) end
---@param p1 SkinnedMeshRenderer
---@param p2 integer
---@return SkinnedMeshRenderer
function Utility.RemoveMaterialsInEnd(p1, p2) end
---@param p1 Material
---@return string
function Utility.SetMaterialUniqueName(p1) end

---@class VFileSystem
---@field IsObbBuild boolean on the type, read only
VFileSystem = {}
---@param p1 fun(p1: OuterPackageFileCheckResult)
---@param p2 OuterPackageFileCheckType
function VFileSystem.CheckOuterPackageFile(p1, p2) end
---@param p1 string
function VFileSystem.CreateDirectory(p1) end
---@param p1 string
function VFileSystem.CreateParentDirectory(p1) end
---@param p1 string
---@return boolean
function VFileSystem.Exists(p1) end
---@param p1 string
---@return boolean
function VFileSystem.ExistsDirectory(p1) end
---@param p1 string
---@return boolean
function VFileSystem.ExistsFile(p1) end
---@param p1 string
---@return string
function VFileSystem.GetAssetsFolderRealPath(p1) end
---@param p1 string
---@return string
function VFileSystem.GetBuildinSettingPath(p1) end
---@param p1 string
---@return string
function VFileSystem.GetEditorSettingPath(p1) end
---@param p1 string
---@return string
function VFileSystem.GetInApkSettingPath(p1) end
---@param p1 string
---@return string
function VFileSystem.GetInnerVirtualPath(p1) end
---@param p1 string
---@return string
function VFileSystem.GetRealPath(p1) end
---@param p1 string
---@return string
function VFileSystem.GetRealVexaSettingPath(p1) end
---@param p1 string
---@return string
function VFileSystem.GetVexaSettingPath(p1) end
---@param p1 string
---@param p2 string
function VFileSystem.MoveFileOnNextLanch(p1, p2) end
---@param p1 string
---@param p2 FileMode
---@param p3 FileAccess
---@return Stream
function VFileSystem.OpenFile(p1, p2, p3) end
---@param p1 string
---@return string?
function VFileSystem.ReadAllBytes(p1) end
---@param p1 string
---@return string[]
---@overload fun(p1: string, p2: TextEncoding): string[]
function VFileSystem.ReadAllLines(p1) end
---@param p1 string
---@return string
---@overload fun(p1: string, p2: TextEncoding): string
function VFileSystem.ReadAllText(p1) end
---@param p1 string
---@param p2 string
function VFileSystem.WriteAllText(p1, p2) end

---@class Vector2
---@field x number
---@field y number
Vector2 = {}
---@param p1 number
---@param p2 number
---@return Vector2
function Vector2.New(p1, p2) end

---@class Vector3
---@field forward Vector3 on the type, read only
---@field one Vector3 on the type, read only
---@field right Vector3 on the type, read only
---@field up Vector3 on the type, read only
---@field zero Vector3 on the type, read only
---@field magnitude number read only
---@field normalized Vector3 read only
---@field x number
---@field y number
---@field z number
---@operator add(Vector3): Vector3
---@operator div(number): Vector3
---@operator mul(number): Vector3
---@operator mul(Vector3): Vector3
---@operator sub(Vector3): Vector3
---@operator unm(Vector3): Vector3
Vector3 = {}
---@return Vector3
---@overload fun(p1: number, p2: number, p3: number): Vector3
function Vector3.New() end
---@param p1 Vector3
---@param p2 Vector3
---@return Vector3
function Vector3.Cross(p1, p2) end
---@param p1 Vector3
---@param p2 Vector3
---@return number
function Vector3.Distance(p1, p2) end
---@param p1 Vector3
---@param p2 Vector3
---@return number
function Vector3.Dot(p1, p2) end
---@param p1 Vector3
---@param p2 Vector3
---@param p3 number
---@return Vector3
function Vector3.Lerp(p1, p2, p3) end

---@class Vector4
---@field w number
---@field x number
---@field y number
---@field z number
Vector4 = {}
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 number
---@return Vector4
function Vector4.New(p1, p2, p3, p4) end

---@class VerticalLayoutGroup: HorizontalOrVerticalLayoutGroup
VerticalLayoutGroup = {}

---@class VexaAnimator
VexaAnimator = {}
---@param p1 Animator
---@param p2 string
---@param p3 integer
function VexaAnimator.ClearOnEnterState(p1, p2, p3) end
---@param p1 Animator
---@param p2 string
---@param p3 integer
function VexaAnimator.ClearOnExitState(p1, p2, p3) end
---@param p1 Animator
---@param p2 string
---@param p3 integer
---@param p4 fun(p1: Animator, p2: AnimatorStateInfo, p3: integer)
function VexaAnimator.SetOnEnterState(p1, p2, p3, p4) end
---@param p1 Animator
---@param p2 string
---@param p3 integer
---@param p4 fun(p1: Animator, p2: AnimatorStateInfo, p3: integer)
function VexaAnimator.SetOnExitState(p1, p2, p3, p4) end

---@class VexaRecycleScrollList: Behaviour
---@field cellViewPrefabs GameObjectTemplate[]
---@field getCellPrefabFunc fun(p1: GameObjectTemplate[], p2: integer): GameObjectTemplate
---@field getCellViewSizeFunc fun(p1: integer): number
---@field getNumberOfCellsFunc fun(): integer
---@field onInitCell fun(p1: RectTransform)
---@field onRefreshCellView fun(p1: RectTransform, p2: integer, p3: integer)
---@field scroller RecyclingListView
VexaRecycleScrollList = {}
---@param p1 RecyclingListView
---@param p2 RecyclingCellView
function VexaRecycleScrollList:CellViewInstantiated(p1, p2) end
---@param p1 integer
---@return number
function VexaRecycleScrollList:DefaultGetCellViewSize(p1) end
---@param p1 RecyclingListView
---@param p2 integer
---@param p3 integer
---@return RecyclingCellView
function VexaRecycleScrollList:GetCellView(p1, p2, p3) end
---@param p1 integer
---@return GameObjectTemplate
function VexaRecycleScrollList:GetCellViewPrefab(p1) end
---@param p1 RecyclingListView
---@param p2 integer
---@return number
function VexaRecycleScrollList:GetCellViewSize(p1, p2) end
---@param p1 RecyclingListView
---@return integer
function VexaRecycleScrollList:GetNumberOfCells(p1) end
function VexaRecycleScrollList:Refresh() end
function VexaRecycleScrollList:RefreshActiveCellViews() end

---@class VexaScrollerCellView: RecyclingCellView
---@field onRefreshCellView fun(p1: RectTransform, p2: integer, p3: integer)
VexaScrollerCellView = {}

---@class VexaUISceneImage: Behaviour
VexaUISceneImage = {}
---@param p1 Transform
---@param p2 string
---@overload fun(self: VexaUISceneImage, p1: Transform)
function VexaUISceneImage:AttachChild(p1, p2) end
function VexaUISceneImage:SetRT() end

---@class VexaUIToggle: Toggle
VexaUIToggle = {}
---@param p1 boolean
function VexaUIToggle:OnValueChangedForText(p1) end

---@class Volume: Behaviour
---@field active Volume[] on the type, read only
---@field blendDistance number
---@field isGlobal boolean
---@field priority number
---@field profile string
---@field weight number
Volume = {}

---@class WebRequest
---@field downloadedBytes integer read only
---@field error string read only
---@field isDisposed boolean read only
---@field isDone boolean read only
---@field isHttpError boolean read only
---@field isNetworkError boolean read only
---@field method string read only
---@field responseCode integer read only
---@field result WebRequest.Result read only
---@field text string read only
---@field timeout integer
---@field url string read only
WebRequest = {}
---@param p1 string
---@return WebRequest
function WebRequest.Get(p1) end
---@param p1 string
---@return WebRequest
function WebRequest.Head(p1) end
function WebRequest:Dispose() end
---@param p1 string
---@return string
function WebRequest:GetResponseHeader(p1) end
---@return table<string, string>
function WebRequest:GetResponseHeaders() end
function WebRequest:SendWebRequest() end

---@enum WebRequest.Result
WebRequest.Result = {
  InProgress = 0,
  ProtocolError = 3,
  Success = 1,
  ConnectionError = 2,
}
