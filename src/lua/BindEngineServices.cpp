// The engine services scripts use besides scene objects: tweens, web requests, built-in
// resources, asset bundles and their loads, device information, lights, timeline playback, GUIDs
// and the render-pipeline settings of cameras and volumes.
#include "engine/AssetBundle.h"
#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/Guid.h"
#include "engine/Light.h"
#include "engine/Material.h"
#include "engine/Resources.h"
#include "engine/Runtime.h"
#include "engine/Tween.h"
#include "engine/Volume.h"
#include "engine/WebRequest.h"
#include "lua/BindAssetTypes.h"
#include "lua/BindEvents.h"
#include "lua/LuaBinder.h"

namespace vexa::lua::bind {
// A template specialisation has to be declared before the first use that would instantiate it, so
// these three come ahead of the functions and registrations that deal in the types. A new type
// treated as a plain value belongs here too, not beside its class registration further down.
template <>
struct IsValueType<engine::Rect> : std::true_type {};
// The value type behind colours such as a light's color field.
template <>
struct IsValueType<engine::ui::Color> : std::true_type {};
// Guids are passed about as values: EmptyGuid and the other Guid helpers return or read a whole
// Guid, with no shared owner behind it.
template <>
struct IsValueType<engine::Guid> : std::true_type {};
}  // namespace vexa::lua::bind

namespace vexa::lua {

namespace {

using namespace engine;

// Tween settings return the tween itself so scripts chain them:
// Tweens.Move(t, to, 1):SetEase(Ease.OutQuad):SetDelay(0.5).
template <auto Set, class... A>
TweenPtr Chain(Tween* t, A... a) {
  (t->*Set)(std::move(a)...);
  // This joins the ownership the tween already has instead of starting a second count on the raw
  // pointer. It needs the tween to be held by a shared_ptr; otherwise shared_from_this throws
  // std::bad_weak_ptr.
  return t->shared_from_this();
}
// The loop type is optional, so a call with loops 3 and no type becomes SetLoops(3,
// LoopType::Restart). The count is passed on as given, with no range check at this level.
TweenPtr SetLoops(Tween* t, int32_t loops, std::optional<LoopType> type) {
  t->SetLoops(loops, type.value_or(LoopType::Restart));
  return t->shared_from_this();
}
// Calling it with no argument means "make it relative": SetRelative() passes true, and only an
// explicit false turns the setting off. The default is therefore the opposite of the one in Kill.
TweenPtr SetRelative(Tween* t, std::optional<bool> relative) {
  t->SetRelative(relative.value_or(true));
  return t->shared_from_this();
}
// The script's raw pointer is wrapped in an ObjPtr, the reference type the tween takes, and the
// tween comes back for chaining.
TweenPtr SetTarget(Tween* t, Object* target) {
  t->SetTarget(ObjPtr<Object>(target));
  return t->shared_from_this();
}
// Returns nothing, unlike the settings above, so in a script it can only end a chain. Without an
// argument it passes false for complete.
void Kill(Tween* t, std::optional<bool> complete) {
  t->Kill(complete.value_or(false));
}

template <auto Add, class... A>
SequencePtr SequenceChain(TweenSequence* s, A... a) {
  (s->*Add)(std::move(a)...);
  // shared_from_this gives a pointer typed for the Tween base. The static cast is valid because s
  // is already a TweenSequence, and the result shares the same ownership count. Returning the
  // derived type is what lets a script follow AppendInterval with another sequence call.
  return std::static_pointer_cast<TweenSequence>(s->shared_from_this());
}
// Append, Join and Insert take the child tween as a shared pointer by const reference, so the
// script's handle and the sequence refer to the same tween, not to a copy of it.
SequencePtr Append(TweenSequence* s, const TweenPtr& t) {
  s->Append(t);
  return std::static_pointer_cast<TweenSequence>(s->shared_from_this());
}
SequencePtr Join(TweenSequence* s, const TweenPtr& t) {
  s->Join(t);
  return std::static_pointer_cast<TweenSequence>(s->shared_from_this());
}
// The position comes first and the tween second, the same order InsertCallback uses, and it is
// handed on unchecked.
SequencePtr Insert(TweenSequence* s, float at, const TweenPtr& t) {
  s->Insert(at, t);
  return std::static_pointer_cast<TweenSequence>(s->shared_from_this());
}

// Registered as Tweens.Kill, which takes a target object; the Kill above is the method of a single
// tween. The integer from the engine goes back to the script, and an omitted complete counts as
// false here too.
int32_t KillTweensOf(Object* target, std::optional<bool> complete) {
  return Tweens::Kill(target, complete.value_or(false));
}
// Shares the default of the other two kill functions: with no argument, complete is false.
int32_t KillAllTweens(std::optional<bool> complete) {
  return Tweens::KillAll(complete.value_or(false));
}

// A Lua function that receives the value each frame.
TweenPtr ValueTweenOf(float from, float to, float duration, std::function<void(float)> onValue) {
  // Moving the callback hands over the std::function without copying what it holds.
  return Tweens::Value(from, to, duration, std::move(onValue));
}

// Scripts name the wanted type with an AssetType object, which arrives as a pointer, while the
// engine call takes the type itself. The pointer is dereferenced before the call, so a type
// argument is required.
std::shared_ptr<Object> ResourcesLoad(const std::string& name, const AssetType* type) {
  return Resources::Load(name, *type);
}
// Gives the script a request instead of the object; the loaded object is read from the request's
// asset property once isDone is true.
std::shared_ptr<ResourceRequest> ResourcesLoadAsync(const std::string& name, const AssetType* type) {
  return Resources::LoadAsync(name, *type);
}

// The offset is 64 bits wide, so it can address places past 4 GB. When omitted it is 0.
std::shared_ptr<AssetBundle> BundleLoadFromFile(const std::string& path, std::optional<uint64_t> offset) {
  return AssetBundle::LoadFromFile(path, offset.value_or(0));
}
// Both trailing arguments are optional but positional, so giving a priority means filling the
// offset's place as well. Path p with no offset and priority 5 becomes LoadFromFileAsync(p, 0, 5);
// path p alone becomes LoadFromFileAsync(p, 0, 0).
std::shared_ptr<AssetBundleCreateRequest> BundleLoadFromFileAsync(const std::string& path,
                                                                  std::optional<uint64_t> offset,
                                                                  std::optional<int32_t> priority) {
  return AssetBundle::LoadFromFileAsync(path, offset.value_or(0), priority.value_or(0));
}
// The bundle's bytes come as a Lua string.
std::shared_ptr<AssetBundle> BundleLoadFromMemory(std::string_view bytes) {
  // The view points into memory that belongs to Lua and may be collected later, so the bytes are
  // copied into a vector the call can own. The copy runs by length, so zero bytes inside the
  // bundle do not cut it short.
  return AssetBundle::LoadFromMemory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}
// An object type is required here just as in ResourcesLoad, and it is dereferenced in the same
// way.
std::shared_ptr<Object> BundleLoadAsset(AssetBundle* b, const std::string& name, const AssetType* type) {
  return b->LoadAsset(name, *type);
}
// The priority is the only optional argument and falls back to 0, as for an asynchronous load of
// the bundle itself.
std::shared_ptr<AssetBundleRequest> BundleLoadAssetAsync(AssetBundle* b, const std::string& name, const AssetType* type,
                                                         std::optional<int32_t> priority) {
  return b->LoadAssetAsync(name, *type, priority.value_or(0));
}

// Returned by value, so a script works on its own list. Adding to that list leaves the camera as
// it was; the changed list has to be assigned to cameraStack to take effect.
std::vector<ObjPtr<Camera>> CameraStack(const Camera* c) {
  return c->cameraStack;
}
// Replaces the whole stack in the order given, so an empty list removes every entry. To add one
// overlay, a script reads the list, extends it and assigns it back.
void SetCameraStack(Camera* c, std::vector<ObjPtr<Camera>> stack) {
  c->cameraStack = std::move(stack);
}
// Guid.Empty is bound to a getter, so each read builds a new default Guid and no script can alter
// a shared one.
Guid EmptyGuid() {
  return {};
}
// Bound both as ToString and as __tostring, so g:ToString() and tostring(g) give the same text.
std::string GuidText(const Guid& g) {
  return g.ToString();
}
// Lua compares userdata by identity unless __eq is present, so two separately made handles to the
// same Guid would count as different without this.
bool GuidEquals(const Guid& a, const Guid& b) {
  return a == b;
}
// The bytes in order, as a Lua string of 16 bytes.
std::string GuidBytes(const Guid& g) {
  // Built from a pair of iterators, so the length comes from the array and a zero byte in the
  // middle is kept.
  return std::string(g.bytes.begin(), g.bytes.end());
}

CameraRenderType RenderType(const Camera* c) {
  return c->renderType;
}
// Sets the type alone. The camera's stack is left as it is, so a camera changed from Base to
// Overlay still holds the overlays it had.
void SetRenderType(Camera* c, CameraRenderType type) {
  c->renderType = type;
}

}  // namespace

// Tween is registered ahead of TweenSequence, and AsyncOperation ahead of the three request types
// built on it; keep that order when adding classes. The quoted names are what scripts look up, so
// changing one breaks the scripts that use it even though the C++ still compiles.
void BindEngineServices(bind::Registrar& reg) {
  // The list is written by hand: Linear plus the In, Out and InOut forms of ten curves, 31 names
  // in all. A new enumerator stays unknown to scripts until its pair is added here.
  reg.Enum<Ease>("Ease", {{"Linear", Ease::Linear},          {"InSine", Ease::InSine},
                          {"OutSine", Ease::OutSine},        {"InOutSine", Ease::InOutSine},
                          {"InQuad", Ease::InQuad},          {"OutQuad", Ease::OutQuad},
                          {"InOutQuad", Ease::InOutQuad},    {"InCubic", Ease::InCubic},
                          {"OutCubic", Ease::OutCubic},      {"InOutCubic", Ease::InOutCubic},
                          {"InQuart", Ease::InQuart},        {"OutQuart", Ease::OutQuart},
                          {"InOutQuart", Ease::InOutQuart},  {"InQuint", Ease::InQuint},
                          {"OutQuint", Ease::OutQuint},      {"InOutQuint", Ease::InOutQuint},
                          {"InExpo", Ease::InExpo},          {"OutExpo", Ease::OutExpo},
                          {"InOutExpo", Ease::InOutExpo},    {"InCirc", Ease::InCirc},
                          {"OutCirc", Ease::OutCirc},        {"InOutCirc", Ease::InOutCirc},
                          {"InBack", Ease::InBack},          {"OutBack", Ease::OutBack},
                          {"InOutBack", Ease::InOutBack},    {"InElastic", Ease::InElastic},
                          {"OutElastic", Ease::OutElastic},  {"InOutElastic", Ease::InOutElastic},
                          {"InBounce", Ease::InBounce},      {"OutBounce", Ease::OutBounce},
                          {"InOutBounce", Ease::InOutBounce}});
  reg.Enum<LoopType>(
      "LoopType", {{"Restart", LoopType::Restart}, {"Yoyo", LoopType::Yoyo}, {"Incremental", LoopType::Incremental}});

  // An address of Chain cannot have its argument types deduced from the setter, so each line
  // spells them out, and they have to fit the setter's parameters. The four properties at the end
  // have a getter only; a script changes the delay through SetDelay, for example.
  reg.Class<Tween>("Tween")
      .Method<&Chain<&Tween::SetEase, Ease>>("SetEase")
      .Method<&Chain<&Tween::SetDelay, float>>("SetDelay")
      .Method<&SetLoops>("SetLoops")
      .Method<&Chain<&Tween::SetUnscaledTime, bool>>("SetUnscaledTime")
      .Method<&SetRelative>("SetRelative")
      .Method<&SetTarget>("SetTarget")
      .Method<&Chain<&Tween::OnStart, Tween::Callback>>("OnStart")
      .Method<&Chain<&Tween::OnUpdate, Tween::Callback>>("OnUpdate")
      .Method<&Chain<&Tween::OnStepComplete, Tween::Callback>>("OnStepComplete")
      .Method<&Chain<&Tween::OnComplete, Tween::Callback>>("OnComplete")
      .Method<&Chain<&Tween::OnKill, Tween::Callback>>("OnKill")
      .Method<&Tween::Pause>("Pause")
      .Method<&Tween::Play>("Play")
      .Method<&Tween::Complete>("Complete")
      .Method<&Kill>("Kill")
      .Method<&Tween::Goto>("Goto")
      .Method<&Tween::IsActive>("IsActive")
      .Method<&Tween::IsPlaying>("IsPlaying")
      .Method<&Tween::IsComplete>("IsComplete")
      .Method<&Tween::CompletedLoops>("CompletedLoops")
      .Property<&Tween::duration>("duration")
      .Property<&Tween::delay>("delay")
      .Property<&Tween::position>("position")
      .Property<&Tween::unscaledTime>("unscaledTime");
  // The inherited settings are typed to return a TweenPtr, while the methods listed here return a
  // SequencePtr. Building the sequence first and applying settings such as SetEase last keeps a
  // chain on the right type.
  reg.Class<TweenSequence>("TweenSequence")
      .Base<Tween>()
      .Method<&Append>("Append")
      .Method<&Join>("Join")
      .Method<&Insert>("Insert")
      .Method<&SequenceChain<&TweenSequence::AppendInterval, float>>("AppendInterval")
      .Method<&SequenceChain<&TweenSequence::AppendCallback, Tween::Callback>>("AppendCallback")
      .Method<&SequenceChain<&TweenSequence::InsertCallback, float, Tween::Callback>>("InsertCallback");
  // Value, Kill and KillAll go through the helpers above, two of them to make complete optional;
  // the others are bound to the engine functions directly, so scripts pass those functions' full
  // argument lists.
  reg.Class<Tweens>("Tweens")
      .Static<&Tweens::Move>("Move")
      .Static<&Tweens::MoveLocal>("MoveLocal")
      .Static<&Tweens::MoveLocalAxis>("MoveLocalAxis")
      .Static<&Tweens::Scale>("Scale")
      .Static<&Tweens::Rotate>("Rotate")
      .Static<&Tweens::Fade>("Fade")
      .Static<&Tweens::Colour>("Colour")
      .Static<&ValueTweenOf>("Value")
      .Static<&Tweens::Sequence>("Sequence")
      .Static<&KillTweensOf>("Kill")
      .Static<&KillAllTweens>("KillAll")
      .StaticProperty<&Tweens::PlayingCount>("playingCount");

  // No constructor is bound, so a script gets a request from Get or Head, starts it with
  // SendWebRequest, waits for isDone and then reads the result. Only timeout has a setter. Result
  // is registered through the class, which ties the enum to WebRequest.
  reg.Class<WebRequest>("WebRequest")
      .Static<&WebRequest::Get>("Get")
      .Static<&WebRequest::Head>("Head")
      .Enum<WebRequest::Result>("Result", {{"InProgress", WebRequest::Result::InProgress},
                                           {"Success", WebRequest::Result::Success},
                                           {"ConnectionError", WebRequest::Result::ConnectionError},
                                           {"ProtocolError", WebRequest::Result::ProtocolError}})
      .Property<&WebRequest::url>("url")
      .Property<&WebRequest::method>("method")
      .Property<&WebRequest::timeout, &WebRequest::set_timeout>("timeout")
      .Method<&WebRequest::SendWebRequest>("SendWebRequest")
      .Property<&WebRequest::isDone>("isDone")
      .Property<&WebRequest::responseCode>("responseCode")
      .Property<&WebRequest::result>("result")
      .Property<&WebRequest::isHttpError>("isHttpError")
      .Property<&WebRequest::isNetworkError>("isNetworkError")
      .Property<&WebRequest::error>("error")
      .Property<&WebRequest::text>("text")
      .Property<&WebRequest::downloadedBytes>("downloadedBytes")
      .Method<&WebRequest::GetResponseHeader>("GetResponseHeader")
      .Method<&WebRequest::GetResponseHeaders>("GetResponseHeaders")
      .Method<&WebRequest::Dispose>("Dispose")
      .Property<&WebRequest::isDisposed>("isDisposed");

  // Loads that finish on the loading thread: poll isDone (or wait on it in a routine).
  reg.Class<AsyncOperation>("AsyncOperation")
      .Property<&AsyncOperation::isDone>("isDone")
      .Property<&AsyncOperation::progress>("progress")
      .Property<&AsyncOperation::priority, &AsyncOperation::set_priority>("priority");
  // The request types inherit isDone, progress and priority and add only their own outcome: asset
  // here and in AssetBundleRequest, assetBundle in AssetBundleCreateRequest.
  reg.Class<ResourceRequest>("ResourceRequest").Base<AsyncOperation>().Property<&ResourceRequest::asset>("asset");
  reg.Class<AssetBundleCreateRequest>("AssetBundleCreateRequest")
      .Base<AsyncOperation>()
      .Property<&AssetBundleCreateRequest::assetBundle>("assetBundle");
  reg.Class<AssetBundleRequest>("AssetBundleRequest")
      .Base<AsyncOperation>()
      .Property<&AssetBundleRequest::asset>("asset");

  // Load and LoadAsync use the helpers that turn the type pointer into a reference. The other
  // three need no adapting.
  reg.Class<Resources>("Resources")
      .Static<&ResourcesLoad>("Load")
      .Static<&ResourcesLoadAsync>("LoadAsync")
      .Static<&Resources::Exists>("Exists")
      .Static<&Resources::LoadBytes>("LoadBytes")
      .Static<&Resources::LoadText>("LoadText");

  // Bundles come from the static loaders, and their contents are then reached through methods on
  // the bundle, so LoadFromFile is called on the class and LoadAsset on the object it returned.
  reg.Class<AssetBundle>("AssetBundle")
      .Base<Object>()
      .Static<&BundleLoadFromFile>("LoadFromFile")
      .Static<&BundleLoadFromFileAsync>("LoadFromFileAsync")
      .Static<&BundleLoadFromMemory>("LoadFromMemory")
      .Static<&AssetBundle::GetAllLoadedAssetBundles>("GetAllLoadedAssetBundles")
      .Static<&AssetBundle::UnloadAllAssetBundles>("UnloadAllAssetBundles")
      .Property<&AssetBundle::isLoaded>("isLoaded")
      .Method<&AssetBundle::Contains>("Contains")
      .Method<&AssetBundle::GetAllAssetNames>("GetAllAssetNames")
      .Method<&AssetBundle::GetAllScenePaths>("GetAllScenePaths")
      .Method<&BundleLoadAsset>("LoadAsset")
      .Method<&BundleLoadAssetAsync>("LoadAssetAsync")
      .Method<&AssetBundle::Unload>("Unload");

  // Headless there is no graphics device: these answer what the runtime stands in for.
  reg.Class<SystemInfo>("SystemInfo")
      .StaticProperty<&SystemInfo::deviceModel>("deviceModel")
      .StaticProperty<&SystemInfo::graphicsDeviceType>("graphicsDeviceType")
      .StaticProperty<&SystemInfo::graphicsShaderLevel>("graphicsShaderLevel")
      .StaticProperty<&SystemInfo::processorCount>("processorCount")
      .StaticProperty<&SystemInfo::processorFrequency>("processorFrequency")
      .StaticProperty<&SystemInfo::systemMemorySize>("systemMemorySize")
      .StaticProperty<&SystemInfo::supportsInstancing>("supportsInstancing")
      .StaticProperty<&SystemInfo::supportsShadows>("supportsShadows");

  // The render pipeline's settings of a camera: base or overlay, and the overlays a base draws.
  reg.Enum<CameraRenderType>("CameraRenderType",
                             {{"Base", CameraRenderType::Base}, {"Overlay", CameraRenderType::Overlay}});
  // The rect is bound straight to the data member, while renderType and cameraStack pass through
  // the getter and setter pairs above.
  reg.Class<Camera>("Camera")
      .StaticProperty<&Camera::allCameras>("allCameras")
      .Field<&Camera::rect>("rect")
      .Property<&RenderType, &SetRenderType>("renderType")
      .Property<&CameraStack, &SetCameraStack>("cameraStack");

  reg.Class<Guid>("Guid")
      .Static<&Guid::NewGuid>("NewGuid")
      .Static<&Guid::Parse>("Parse")
      .Static<&Guid::TryParse>("TryParse")
      .StaticProperty<&EmptyGuid>("Empty")
      .Method<&Guid::IsEmpty>("IsEmpty")
      .Method<&GuidText>("ToString")
      .Method<&GuidBytes>("ToByteArray")
      .Meta<&GuidEquals>("__eq")
      .Meta<&GuidText>("__tostring");

  // Headless a timeline drives no tracks: the director's clock, wrap mode and notices run.
  reg.Enum<PlayState>("PlayState", {{"Paused", PlayState::Paused}, {"Playing", PlayState::Playing}});
  reg.Enum<DirectorWrapMode>(
      "DirectorWrapMode",
      {{"Hold", DirectorWrapMode::Hold}, {"Loop", DirectorWrapMode::Loop}, {"None", DirectorWrapMode::None}});
  // EventOf returns a pointer to the event inside the director that shares ownership of the
  // director, so a script holding only director.stopped still keeps the director alive. The events
  // have no setter: scripts can add and remove listeners but not replace the event. Writes to time
  // go through set_time.
  reg.Class<PlayableDirector>("PlayableDirector")
      .Base<Behaviour>()
      .Field<&PlayableDirector::playableAsset>("playableAsset")
      .Field<&PlayableDirector::duration>("duration")
      .Field<&PlayableDirector::extrapolationMode>("extrapolationMode")
      .Field<&PlayableDirector::playOnAwake>("playOnAwake")
      .Property<&PlayableDirector::time, &PlayableDirector::set_time>("time")
      .Property<&PlayableDirector::state>("state")
      .Method<&PlayableDirector::Play>("Play")
      .Method<&PlayableDirector::Pause>("Pause")
      .Method<&PlayableDirector::Resume>("Resume")
      .Method<&PlayableDirector::Stop>("Stop")
      .Property<&EventOf<&PlayableDirector::played, PlayableDirector>>("played")
      .Property<&EventOf<&PlayableDirector::paused, PlayableDirector>>("paused")
      .Property<&EventOf<&PlayableDirector::stopped, PlayableDirector>>("stopped");

  // Kept as scene state: headless frames are not post-processed.
  reg.Class<Volume>("Volume")
      .Base<Behaviour>()
      .StaticProperty<&Volume::active>("active")
      .Field<&Volume::isGlobal>("isGlobal")
      .Field<&Volume::weight>("weight")
      .Field<&Volume::priority>("priority")
      .Field<&Volume::blendDistance>("blendDistance")
      .Field<&Volume::profile>("profile");

  // Kept as scene state: headless rendering is unlit.
  reg.Enum<LightType>("LightType", {{"Spot", LightType::Spot},
                                    {"Directional", LightType::Directional},
                                    {"Point", LightType::Point},
                                    {"Area", LightType::Area}});
  reg.Enum<LightShadows>("LightShadows",
                         {{"None", LightShadows::None}, {"Hard", LightShadows::Hard}, {"Soft", LightShadows::Soft}});
  // Everything here is a plain field, so an assignment from a script passes through no setter in
  // this binding and no limit is applied to values such as intensity or spotAngle.
  reg.Class<Light>("Light")
      .Base<Behaviour>()
      .Field<&Light::type>("type")
      .Field<&Light::color>("color")
      .Field<&Light::intensity>("intensity")
      .Field<&Light::range>("range")
      .Field<&Light::spotAngle>("spotAngle")
      .Field<&Light::shadows>("shadows")
      .Field<&Light::shadowStrength>("shadowStrength")
      .Field<&Light::cullingMask>("cullingMask");
}

}  // namespace vexa::lua
