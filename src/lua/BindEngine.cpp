// The engine types scripts use: log, application, time, preferences, objects, scene objects,
// components, transforms, vectors and quaternions.
#include <cstdio>
#include <glm/gtc/quaternion.hpp>

#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Runtime.h"
#include "engine/Time.h"
#include "lua/LuaBinder.h"

namespace vexa::lua {

namespace {

using engine::Behaviour;
using engine::Component;
using engine::GameObject;
using engine::Object;
using engine::Transform;

// Debug.Log(...) takes any values, joined with blanks as print does.
template <engine::LogLevel Level>
int DebugLog(lua_State* L) {
  // Must be read before anything is pushed: the arguments then sit at 1 to n and tostring lands at
  // n + 1. An explicit nil counts too, so Log(nil) has n = 1 and writes "nil", while Log() writes
  // an empty line of text.
  const int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    // The absolute index n + 1 is needed because the buffer may keep pieces of its own on the
    // stack, so tostring has no fixed place counted from the top. It is pushed anew for each value
    // since lua_call pops it.
    lua_pushvalue(L, n + 1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    // tostring is fetched by name on each call, so a script can have replaced it and its result
    // has to be checked. luaL_error does not return here; it unwinds to the caller's protected
    // call.
    if (!lua_isstring(L, -1)) return luaL_error(L, "'tostring' must return a string");
    if (i > 1) luaL_addchar(&b, ' ');
    // Pops the string that lua_call left, which brings the stack back to what the buffer expects
    // before the next turn. With "hp", 5 and true the buffer ends as "hp 5 true".
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  // The length is taken along so that text with embedded zero bytes is passed on whole. The view
  // points into memory owned by Lua and holds during Write because the string stays on the stack.
  size_t len;
  const char* text = lua_tolstring(L, -1, &len);
  engine::Log::Write(Level, std::string_view(text, len));
  return 0;
}

// Default arguments do not travel with a function pointer, so the form without a fallback value
// needs a function of its own. The same goes for the float and string readers below.
int32_t PrefsGetInt(const std::string& k) {
  return engine::Prefs::GetInt(k);
}
float PrefsGetFloat(const std::string& k) {
  return engine::Prefs::GetFloat(k);
}
std::string PrefsGetString(const std::string& k) {
  return engine::Prefs::GetString(k);
}

// Returns the shared_ptr itself, so the new object's ownership is handed on with the result. The
// form with a name is kept apart so that both can be bound under New.
std::shared_ptr<GameObject> NewGameObject() {
  return GameObject::Create();
}
std::shared_ptr<GameObject> NewGameObjectNamed(const std::string& name) {
  return GameObject::Create(name);
}
void DestroyObject(Object* obj) {
  engine::Destroy(obj);
}
// A null object is ignored. The parameter is a GameObject, so a component has to be passed by way
// of its gameObject.
void DontDestroyOnLoad(GameObject* go) {
  if (go) go->MarkSurviveSceneChanges();
}

// Components by their engine type name, as scripts cannot name C++ types.
Component* ComponentByName(GameObject& go, const std::string& typeName) {
  // The first live match in component order wins, and destroyed components still in the list are
  // passed over. The names must be equal: asking for a base type's name does not find a component
  // that reports a derived one.
  for (const auto& c : go.components())
    if (!c->IsDestroyed() && typeName == c->TypeName()) return c.get();
  return nullptr;
}
Component* GameObjectGetComponent(GameObject* go, const std::string& typeName) {
  return ComponentByName(*go, typeName);
}
// Searches the object that owns this component, so the result can be the component itself. One
// without an owner gives null.
Component* ComponentGetComponent(Component* c, const std::string& typeName) {
  return c->gameObject() ? ComponentByName(*c->gameObject(), typeName) : nullptr;
}
// A property assignment carries a single value, so this setter passes the new parent alone.
// SetParent is also bound directly as a method.
void TransformSetParentProperty(Transform* t, Transform* parent) {
  t->SetParent(parent);
}

// Serves both New() and the zero property. The explicit 0.0f matters, as a default-made glm vector
// may be left uninitialised.
glm::vec3 Vec0() {
  return glm::vec3(0.0f);
}
glm::vec3 Vec3(float x, float y, float z) {
  return {x, y, z};
}
glm::vec3 VecAdd(const glm::vec3& a, const glm::vec3& b) {
  return a + b;
}
glm::vec3 VecSub(const glm::vec3& a, const glm::vec3& b) {
  return a - b;
}
// Lua hands __mul its operands in the order written, so v * 2 arrives here and 2 * v at VecMulNV.
// Without the second form, a number on the left would find no match.
glm::vec3 VecMulVN(const glm::vec3& a, float s) {
  return a * s;
}
glm::vec3 VecMulNV(float s, const glm::vec3& a) {
  return a * s;
}
glm::vec3 VecDiv(const glm::vec3& a, float s) {
  return a / s;
}
// Lua calls __unm with the operand given twice, hence the unnamed second parameter.
glm::vec3 VecUnm(const glm::vec3& a, const glm::vec3&) {
  return -a;
}
// Exact comparison of each component, with no tolerance. Vectors reached by different arithmetic
// can differ in the last bit and so be unequal.
bool VecEq(const glm::vec3& a, const glm::vec3& b) {
  return a == b;
}
std::string VecToString(const glm::vec3& a) {
  char buf[96];
  // The values (1, 2.5, -3) give "(1.00, 2.50, -3.00)". snprintf bounds the text to the buffer, so
  // very large values are cut short but still terminated.
  std::snprintf(buf, sizeof buf, "(%.2f, %.2f, %.2f)", a.x, a.y, a.z);
  return buf;
}
float VecMagnitude(const glm::vec3& a) {
  return glm::length(a);
}
glm::vec3 VecNormalized(const glm::vec3& a) {
  const float len = glm::length(a);
  // A length of 1e-5 or less gives the zero vector instead of a division by almost nothing. For
  // (3, 0, 4) the length is 5 and the result (0.6, 0, 0.8).
  return len > 1e-5f ? a / len : glm::vec3(0.0f);
}
float VecDot(const glm::vec3& a, const glm::vec3& b) {
  return glm::dot(a, b);
}
// Operand order sets the sign: right cross up gives (0, 0, 1), which is forward, and up cross
// right gives its negative.
glm::vec3 VecCross(const glm::vec3& a, const glm::vec3& b) {
  return glm::cross(a, b);
}
float VecDistance(const glm::vec3& a, const glm::vec3& b) {
  return glm::distance(a, b);
}
glm::vec3 VecLerp(const glm::vec3& a, const glm::vec3& b, float t) {
  // The clamp keeps the result between the end points. From 0 to 10, a t of 0.25 gives 2.5 and a t
  // of 1.5 gives 10.
  return a + (b - a) * glm::clamp(t, 0.0f, 1.0f);
}
glm::vec3 VecOne() {
  return glm::vec3(1.0f);
}
glm::vec3 VecUp() {
  return {0.0f, 1.0f, 0.0f};
}
glm::vec3 VecRight() {
  return {1.0f, 0.0f, 0.0f};
}
glm::vec3 VecForward() {
  return {0.0f, 0.0f, 1.0f};
}

glm::quat QuatNew(float x, float y, float z, float w) {
  // Scripts pass w last while this glm constructor takes it first, so the arguments are reordered
  // here. The identity below puts its 1 first for the same reason.
  return glm::quat(w, x, y, z);
}
glm::quat QuatIdentity() {
  return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}
glm::quat QuatEuler(float x, float y, float z) {
  // Scripts work in degrees and glm in radians. Euler(0, 90, 0) uses the half angle of 45 degrees,
  // so y and w both come out near 0.70711.
  return glm::quat(glm::radians(glm::vec3(x, y, z)));
}
glm::vec3 QuatEulerAngles(const glm::quat& q) {
  // The angles read back need not be those given to Euler, since several triples describe one
  // rotation and glm keeps y within 90 degrees either way. A y of 120 returns as 60, with x and z
  // turned by 180.
  return glm::degrees(glm::eulerAngles(q));
}
glm::quat QuatMul(const glm::quat& a, const glm::quat& b) {
  // The right operand acts first: (a * b) * v equals a * (b * v).
  return a * b;
}
glm::vec3 QuatMulVec(const glm::quat& a, const glm::vec3& v) {
  return a * v;
}
bool QuatEq(const glm::quat& a, const glm::quat& b) {
  // Compares components, not rotations: q and its negative turn a vector alike but are unequal
  // here.
  return a == b;
}
std::string QuatToString(const glm::quat& q) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "(%.5f, %.5f, %.5f, %.5f)", q.x, q.y, q.z, q.w);
  return buf;
}

}  // namespace

// Classes named in Base are registered above the classes that name them; keep that order when
// adding types.
void BindEngineTypes(bind::Registrar& reg) {
  // Raw takes plain Lua C functions, which suits a variable number of arguments. The level is a
  // template argument because such a function receives only the Lua state.
  reg.Class<engine::Log>("Debug")
      .Raw("Log", &DebugLog<engine::LogLevel::Info>)
      .Raw("LogWarning", &DebugLog<engine::LogLevel::Warning>)
      .Raw("LogError", &DebugLog<engine::LogLevel::Error>);

  reg.Enum<engine::NetworkReachability>(
      "NetworkReachability",
      {{"NotReachable", engine::NetworkReachability::NotReachable},
       {"ReachableViaCarrierDataNetwork", engine::NetworkReachability::ReachableViaCarrierDataNetwork},
       {"ReachableViaLocalAreaNetwork", engine::NetworkReachability::ReachableViaLocalAreaNetwork}});

  // Only targetFrameRate has a setter; the other properties are given a getter alone.
  reg.Class<engine::Application>("Application")
      .StaticProperty<&engine::Application::dataPath>("dataPath")
      .StaticProperty<&engine::Application::streamingAssetsPath>("streamingAssetsPath")
      .StaticProperty<&engine::Application::persistentDataPath>("persistentDataPath")
      .StaticProperty<&engine::Application::platform>("platform")
      .StaticProperty<&engine::Application::buildGUID>("buildGUID")
      .StaticProperty<&engine::Application::isPlaying>("isPlaying")
      .StaticProperty<&engine::Application::internetReachability>("internetReachability")
      .StaticProperty<&engine::Application::targetFrameRate, &engine::Application::set_targetFrameRate>(
          "targetFrameRate")
      .Static<&engine::Application::Quit>("Quit");

  reg.Class<engine::Time>("Time")
      .StaticProperty<&engine::Time::deltaTime>("deltaTime")
      .StaticProperty<&engine::Time::unscaledDeltaTime>("unscaledDeltaTime")
      .StaticProperty<&engine::Time::time>("time")
      .StaticProperty<&engine::Time::unscaledTime>("unscaledTime")
      .StaticProperty<&engine::Time::realtimeSinceStartup>("realtimeSinceStartup")
      .StaticProperty<&engine::Time::fixedDeltaTime>("fixedDeltaTime")
      .StaticProperty<&engine::Time::frameCount>("frameCount")
      .StaticProperty<&engine::Time::timeScale, &engine::Time::set_timeScale>("timeScale");

  // Each getter has two forms under one name, the wrapper with just a key and the engine function
  // that also takes a fallback.
  reg.Class<engine::Prefs>("PlayerPrefs")
      .Static<&PrefsGetInt, &engine::Prefs::GetInt>("GetInt")
      .Static<&PrefsGetFloat, &engine::Prefs::GetFloat>("GetFloat")
      .Static<&PrefsGetString, &engine::Prefs::GetString>("GetString")
      .Static<&engine::Prefs::SetInt>("SetInt")
      .Static<&engine::Prefs::SetFloat>("SetFloat")
      .Static<&engine::Prefs::SetString>("SetString")
      .Static<&engine::Prefs::HasKey>("HasKey")
      .Static<&engine::Prefs::DeleteKey>("DeleteKey")
      .Static<&engine::Prefs::DeleteAll>("DeleteAll")
      .Static<&engine::Prefs::Save>("Save");

  // magnitude and normalized are computed from the fields on each read, so a script that needs one
  // repeatedly does better to keep it in a local.
  reg.Class<glm::vec3>("Vector3")
      .Static<&Vec0, &Vec3>("New")
      .Field<&glm::vec3::x>("x")
      .Field<&glm::vec3::y>("y")
      .Field<&glm::vec3::z>("z")
      .Property<&VecMagnitude>("magnitude")
      .Property<&VecNormalized>("normalized")
      .Static<&VecDot>("Dot")
      .Static<&VecCross>("Cross")
      .Static<&VecDistance>("Distance")
      .Static<&VecLerp>("Lerp")
      .StaticProperty<&Vec0>("zero")
      .StaticProperty<&VecOne>("one")
      .StaticProperty<&VecUp>("up")
      .StaticProperty<&VecRight>("right")
      .StaticProperty<&VecForward>("forward")
      .Meta<&VecAdd>("__add")
      .Meta<&VecSub>("__sub")
      .Meta<&VecMulVN, &VecMulNV>("__mul")
      .Meta<&VecDiv>("__div")
      .Meta<&VecUnm>("__unm")
      .Meta<&VecEq>("__eq")
      .Meta<&VecToString>("__tostring");

  // Both __mul forms have a quaternion on the left; the right operand decides between combining
  // rotations and turning a vector.
  reg.Class<glm::quat>("Quaternion")
      .Static<&QuatNew>("New")
      .Field<&glm::quat::x>("x")
      .Field<&glm::quat::y>("y")
      .Field<&glm::quat::z>("z")
      .Field<&glm::quat::w>("w")
      .Static<&QuatEuler>("Euler")
      .StaticProperty<&QuatIdentity>("identity")
      .Property<&QuatEulerAngles>("eulerAngles")
      .Meta<&QuatMul, &QuatMulVec>("__mul")
      .Meta<&QuatEq>("__eq")
      .Meta<&QuatToString>("__tostring");

  reg.Class<Object>("Object")
      .Property<&Object::name, &Object::set_name>("name")
      .Method<&Object::GetInstanceID>("GetInstanceID")
      .Method<&Object::ToString>("ToString")
      .Static<&DestroyObject>("Destroy")
      .Static<&DontDestroyOnLoad>("DontDestroyOnLoad");

  // activeSelf has no setter, so scripts change it through SetActive. GetComponent takes the type
  // name as a string.
  reg.Class<GameObject>("GameObject")
      .Base<Object>()
      .Static<&NewGameObject, &NewGameObjectNamed>("New")
      .Static<&GameObject::Find>("Find")
      .Property<&GameObject::transform>("transform")
      .Property<&GameObject::tag, &GameObject::set_tag>("tag")
      .Property<&GameObject::layer, &GameObject::set_layer>("layer")
      .Property<&GameObject::activeSelf>("activeSelf")
      .Property<&GameObject::activeInHierarchy>("activeInHierarchy")
      .Method<&GameObject::SetActive>("SetActive")
      .Method<&GameObject::CompareTag>("CompareTag")
      .Method<&GameObjectGetComponent>("GetComponent");

  reg.Class<Component>("Component")
      .Base<Object>()
      .Property<&Component::gameObject>("gameObject")
      .Property<&Component::transform>("transform")
      .Method<&ComponentGetComponent>("GetComponent");

  reg.Class<Behaviour>("Behaviour")
      .Base<Component>()
      .Property<&Behaviour::enabled, &Behaviour::set_enabled>("enabled")
      .Property<&Behaviour::isActiveAndEnabled>("isActiveAndEnabled");

  // The local values are bound as fields, while position and rotation go through getter and setter
  // functions.
  reg.Class<Transform>("Transform")
      .Base<Component>()
      .Property<&Transform::parent, &TransformSetParentProperty>("parent")
      .Method<&Transform::SetParent>("SetParent")
      .Property<&Transform::childCount>("childCount")
      .Method<&Transform::GetChild>("GetChild")
      .Method<&Transform::Find>("Find")
      .Method<&Transform::GetSiblingIndex>("GetSiblingIndex")
      .Method<&Transform::SetSiblingIndex>("SetSiblingIndex")
      .Field<&Transform::localPosition>("localPosition")
      .Field<&Transform::localRotation>("localRotation")
      .Field<&Transform::localScale>("localScale")
      .Property<&Transform::position, &Transform::set_position>("position")
      .Property<&Transform::rotation, &Transform::set_rotation>("rotation")
      .Method<&Transform::TransformPoint>("TransformPoint")
      .Method<&Transform::InverseTransformPoint>("InverseTransformPoint");
}

}  // namespace vexa::lua
