/*
 * Builds scene components from JSON records: a table maps a type name to a function that adds the
 * component to a GameObject and copies the record's fields onto it. The component is added first,
 * so its own defaults are in place before a field is read. Small shared readers check the shape of
 * a value before storing it and report a bad one through WrongType, naming the object and the key.
 * Nested data such as clips, meshes and controllers is read into objects of its own and then
 * attached to the component.
 */
#include "engine/ComponentFactories.h"

#include <nlohmann/json.hpp>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "engine/Animation.h"
#include "engine/Audio.h"
#include "engine/Camera.h"
#include "engine/ContentFiles.h"
#include "engine/Director.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/Mesh.h"
#include "engine/ParticleSystem.h"
#include "engine/Physics.h"
#include "engine/Resources.h"
#include "engine/Volume.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UIComponents.h"

namespace vexa::engine {

namespace {

using nlohmann::json;
using Factory = ComponentRegistry::Factory;
using ui::fields::Read;
using ui::fields::WrongType;

// An absent or null key leaves out as it was. All three elements are checked before the
// assignment, so out is replaced whole or not at all: [1, "a", 3] is reported and changes nothing.
void ReadVec3(const GameObject& go, const json& f, const char* key, glm::vec3& out) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (!it->is_array() || it->size() != 3) return WrongType(go, key);
  for (const auto& v : *it)
    if (!v.is_number()) return WrongType(go, key);
  out = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
}

// ReadColor works on a ui::Color, so the vector is converted there and back. The temporary starts
// from out, so a channel that the reader leaves alone keeps its value.
void ReadColour(const GameObject& go, const json& f, const char* key, glm::vec4& out) {
  ui::Color c{out.r, out.g, out.b, out.a};
  ui::fields::ReadColor(go, f, key, c);
  out = {c.r, c.g, c.b, c.a};
}

// An enumeration by member name or number, for enumerations whose values are not 0, 1, 2, ...
template <class E>
void ReadNamed(const GameObject& go, const json& f, const char* key,
               std::initializer_list<std::pair<const char*, E>> names, E& out) {
  // A string must match a name exactly, including case. A number must be stored as an integer, so
  // 1.0 is refused even where 1 is a valid value.
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  for (const auto& [name, value] : names)
    if ((it->is_string() && it->get<std::string>() == name) ||
        (it->is_number_integer() && it->get<int64_t>() == static_cast<int64_t>(value))) {
      out = value;
      return;
    }
  // An unknown name, an unlisted number and a value of another type all end here, with out
  // unchanged.
  WrongType(go, key);
}

// A number, or [min, max] for a value drawn between the two.
void ReadMinMax(const GameObject& go, const json& f, const char* key, MinMaxValue& out) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return;
  if (it->is_number()) {
    out = MinMaxValue(it->get<float>());
  } else if (it->is_array() && it->size() == 2 && (*it)[0].is_number() && (*it)[1].is_number()) {
    // The pair is passed on in the order written, the first element as the minimum. An array of
    // any other length is reported instead.
    out = MinMaxValue((*it)[0].get<float>(), (*it)[1].get<float>());
  } else {
    WrongType(go, key);
  }
}

// A missing section, or one that is not an object, yields a shared empty object, so callers can
// look up fields without a check and find none. Otherwise the result refers into f, which must
// outlive it; don't pass a temporary.
const json& Section(const json& f, const char* key) {
  static const json empty = json::object();
  auto it = f.find(key);
  return it != f.end() && it->is_object() ? *it : empty;
}

// Accepts an inline object or an asset path; any other kind of entry gives nullptr without a
// warning. An exception from ReadMaterial is logged and turned into nullptr, so one unreadable
// material doesn't stop the rest of the renderer from being set up.
MaterialPtr MaterialFrom(const GameObject& go, const json& entry) {
  if (entry.is_object()) {
    try {
      return ReadMaterial(go.name() + " material", entry);
    } catch (const std::exception& e) {
      Log::Warning("The material on \"" + go.name() + "\" is unreadable: " + e.what());
      return nullptr;
    }
  }
  if (!entry.is_string()) return nullptr;
  const std::string path = entry.get<std::string>();
  // The interface's resolver is asked first; Resources is tried only when that finds nothing.
  std::shared_ptr<Object> found = ui::ResolveAsset(path, "Material");
  if (!found) found = Resources::Load(path, AssetType::Of<Material>());
  // The cast gives null both when nothing was found and when the asset is of another type, so the
  // warning below covers both cases.
  auto material = std::dynamic_pointer_cast<Material>(found);
  if (!material) Log::Warning("The material \"" + path + "\" on \"" + go.name() + "\" finds nothing.");
  return material;
}

// One template serves the four renderer types in the table. The lambda captures nothing and
// depends only on R, so the Factory it becomes can be kept and called for any number of objects.
template <class R>
Factory RendererFactory() {
  return [](GameObject& go, const json& f) {
    R* r = go.AddComponent<R>();
    Read(go, f, "enabled", r->enabled);
    Read(go, f, "sortingOrder", r->sortingOrder);
    Read(go, f, "castShadows", r->castShadows);
    Read(go, f, "receiveShadows", r->receiveShadows);
    // The branch is discarded at compile time for other renderers, so those classes need not have
    // these two fields.
    if constexpr (std::is_same_v<R, ParticleSystemRenderer>) {
      Read(go, f, "minParticleSize", r->minParticleSize);
      Read(go, f, "maxParticleSize", r->maxParticleSize);
    }
    if (auto it = f.find("materials"); it != f.end() && it->is_array()) {
      // A null material is pushed too, which keeps each material at the index of its entry: "a",
      // 5, "b" gives three slots with the middle one null.
      for (const auto& entry : *it) r->sharedMaterials.push_back(MaterialFrom(go, entry));
    } else if (f.contains("color")) {
      // The shorthand for a single plain material, used only without a "materials" array; even an
      // empty array takes the branch above and the colour is ignored. White is the starting value.
      glm::vec4 colour(1.0f);
      ReadColour(go, f, "color", colour);
      auto m = std::make_shared<Material>(go.name() + " material");
      m->SetColor("_Color", colour);
      r->sharedMaterials.push_back(std::move(m));
    }
  };
}

// The filter is added whatever the record holds, but sharedMesh is assigned only once a mesh is
// complete. Each early return after a bad value therefore leaves the filter's mesh as AddComponent
// made it.
void MeshFilterFactory(GameObject& go, const json& f) {
  auto* filter = go.AddComponent<MeshFilter>();
  std::string name;
  Read(go, f, "mesh", name);
  // The built-in name wins over any vertices and triangles in the same record.
  if (name == "Cube") {
    filter->sharedMesh = Mesh::CreateCube();
    return;
  }
  auto vs = f.find("vertices"), ts = f.find("triangles");
  if (vs == f.end() || ts == f.end() || !vs->is_array() || !ts->is_array()) {
    // Without both arrays there is nothing to build. That deserves a warning only if a mesh was
    // named; a record with no name simply gets a bare filter.
    if (!name.empty()) Log::Warning("The mesh \"" + name + "\" on \"" + go.name() + "\" is not a built-in mesh.");
    return;
  }
  std::vector<glm::vec3> vertices;
  for (const auto& v : *vs) {
    if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
      return WrongType(go, "vertices");
    vertices.emplace_back(v[0].get<float>(), v[1].get<float>(), v[2].get<float>());
  }
  std::vector<int32_t> triangles;
  for (const auto& t : *ts) {
    if (!t.is_number_integer()) return WrongType(go, "triangles");
    triangles.push_back(t.get<int32_t>());
  }
  auto mesh = std::make_shared<Mesh>(name.empty() ? go.name() : name);
  mesh->set_vertices(std::move(vertices));
  try {
    // The vertices are already set when the indices go in. If the mesh refuses them by throwing,
    // the error is reported against "triangles" and the unfinished mesh is released with its
    // pointer.
    mesh->set_triangles(std::move(triangles));
  } catch (const std::exception&) {
    return WrongType(go, "triangles");
  }
  filter->sharedMesh = std::move(mesh);
}

// The part common to the collider types, called by each collider's factory after its own fields.
void ReadCollider(GameObject& go, const json& f, Collider& c) {
  Read(go, f, "isTrigger", c.isTrigger);
  ReadVec3(go, f, "center", c.center);
  // The flag goes through a local because it is applied with set_enabled, and that is called only
  // to switch the collider off.
  bool enabled = true;
  Read(go, f, "enabled", enabled);
  if (!enabled) c.set_enabled(false);
}

void ParticleSystemFactory(GameObject& go, const json& f) {
  auto* ps = go.AddComponent<ParticleSystem>();
  // The fields lie in the sections "main", "emission" and "shape"; only "randomSeed" is read from
  // the top level of the record.
  const json& main = Section(f, "main");
  Read(go, main, "duration", ps->main.duration);
  Read(go, main, "loop", ps->main.loop);
  ReadMinMax(go, main, "startDelay", ps->main.startDelay);
  ReadMinMax(go, main, "startLifetime", ps->main.startLifetime);
  ReadMinMax(go, main, "startSpeed", ps->main.startSpeed);
  ReadMinMax(go, main, "startSize", ps->main.startSize);
  ReadColour(go, main, "startColor", ps->main.startColor);
  Read(go, main, "gravityModifier", ps->main.gravityModifier);
  ReadNamed(go, main, "simulationSpace",
            {{"Local", ParticleSystemSimulationSpace::Local}, {"World", ParticleSystemSimulationSpace::World}},
            ps->main.simulationSpace);
  Read(go, main, "useUnscaledTime", ps->main.useUnscaledTime);
  Read(go, main, "playOnAwake", ps->main.playOnAwake);
  Read(go, main, "maxParticles", ps->main.maxParticles);
  Read(go, main, "simulationSpeed", ps->main.simulationSpeed);
  const json& emission = Section(f, "emission");
  Read(go, emission, "enabled", ps->emission.enabled);
  ReadMinMax(go, emission, "rateOverTime", ps->emission.rateOverTime);
  const json& shape = Section(f, "shape");
  Read(go, shape, "enabled", ps->shape.enabled);
  ReadNamed(go, shape, "shapeType",
            {{"Sphere", ParticleSystemShapeType::Sphere},
             {"Hemisphere", ParticleSystemShapeType::Hemisphere},
             {"Cone", ParticleSystemShapeType::Cone},
             {"Box", ParticleSystemShapeType::Box},
             {"Circle", ParticleSystemShapeType::Circle},
             {"Point", ParticleSystemShapeType::Point}},
            ps->shape.shapeType);
  Read(go, shape, "radius", ps->shape.radius);
  Read(go, shape, "angle", ps->shape.angle);
  ReadVec3(go, shape, "position", ps->shape.position);
  ReadVec3(go, shape, "rotation", ps->shape.rotation);
  ReadVec3(go, shape, "scale", ps->shape.scale);
  Read(go, f, "randomSeed", ps->randomSeed);
}

// Anything but an object gives nullptr. AnimationFactory skips such a clip, while ReadController
// keeps the state and leaves it without a motion.
AnimationClipPtr ReadClip(const GameObject& go, const json& c) {
  if (!c.is_object()) return nullptr;
  auto clip = std::make_shared<AnimationClip>();
  std::string name;
  Read(go, c, "name", name);
  clip->set_name(name);
  Read(go, c, "length", clip->length);
  Read(go, c, "frameRate", clip->frameRate);
  ReadNamed(go, c, "wrapMode",
            {{"Default", WrapMode::Default},
             {"Once", WrapMode::Once},
             {"Loop", WrapMode::Loop},
             {"PingPong", WrapMode::PingPong},
             {"ClampForever", WrapMode::ClampForever}},
            clip->wrapMode);
  if (auto it = c.find("events"); it != c.end() && it->is_array())
    for (const auto& e : *it) {
      // A malformed event is dropped alone; the others in the list are still added.
      if (!e.is_object()) continue;
      AnimationEvent ev;
      Read(go, e, "time", ev.time);
      Read(go, e, "functionName", ev.functionName);
      Read(go, e, "stringParameter", ev.stringParameter);
      Read(go, e, "floatParameter", ev.floatParameter);
      Read(go, e, "intParameter", ev.intParameter);
      clip->AddEvent(std::move(ev));
    }
  return clip;
}

void AnimationFactory(GameObject& go, const json& f) {
  // Clips first: enabling the player may start its default clip.
  auto* a = go.AddComponent<Animation>();
  Read(go, f, "playAutomatically", a->playAutomatically);
  Read(go, f, "speed", a->speed);
  std::string first;
  if (auto it = f.find("clips"); it != f.end() && it->is_array())
    for (const auto& c : *it)
      if (AnimationClipPtr clip = ReadClip(go, c)) {
        // Remembers the first name that is not empty: clips named "", "Walk" and "Run" give
        // "Walk".
        if (first.empty()) first = clip->name();
        a->AddClip(clip, clip->name());
      }
  // The first named clip is the default, which "clip" in the record can override.
  std::string chosen = first;
  Read(go, f, "clip", chosen);
  // The lookup is by name among the clips just added, so it has to come after the loop.
  a->clip = a->GetClip(chosen);
  // The component was added before it had any clips, so playback is started here explicitly, and
  // only if the player is active and enabled.
  if (a->playAutomatically && a->clip && a->isActiveAndEnabled()) a->Play();
}

// Works from the outside in. Each layer, state, transition and condition is filled in a local and
// moved into its parent once complete, and list entries that are not objects are skipped.
AnimatorControllerPtr ReadController(const GameObject& go, const json& c) {
  auto controller = std::make_shared<AnimatorController>(go.name() + " controller");
  if (auto it = c.find("parameters"); it != c.end() && it->is_array())
    for (const auto& p : *it) {
      if (!p.is_object()) continue;
      AnimatorParameterDef def;
      Read(go, p, "name", def.name);
      ReadNamed(go, p, "type",
                {{"Float", AnimatorControllerParameterType::Float},
                 {"Int", AnimatorControllerParameterType::Int},
                 {"Bool", AnimatorControllerParameterType::Bool},
                 {"Trigger", AnimatorControllerParameterType::Trigger}},
                def.type);
      // Defaults are held as floats whatever the parameter's type, so true becomes 1 and false 0;
      // other values go through Read.
      if (auto d = p.find("default"); d != p.end() && d->is_boolean())
        def.defaultValue = d->get<bool>() ? 1.0f : 0.0f;
      else
        Read(go, p, "default", def.defaultValue);
      controller->parameters.push_back(std::move(def));
    }
  if (auto it = c.find("layers"); it != c.end() && it->is_array())
    for (const auto& l : *it) {
      if (!l.is_object()) continue;
      AnimatorLayerDef layer;
      Read(go, l, "name", layer.name);
      if (auto s = l.find("states"); s != l.end() && s->is_array())
        for (const auto& st : *s) {
          if (!st.is_object()) continue;
          AnimatorStateDef state;
          Read(go, st, "name", state.name);
          Read(go, st, "speed", state.speed);
          if (auto m = st.find("motion"); m != st.end()) state.motion = ReadClip(go, *m);
          layer.states.push_back(std::move(state));
        }
      if (auto t = l.find("transitions"); t != l.end() && t->is_array())
        for (const auto& tr : *t) {
          if (!tr.is_object()) continue;
          AnimatorTransition transition;
          Read(go, tr, "from", transition.from);
          Read(go, tr, "to", transition.to);
          Read(go, tr, "hasExitTime", transition.hasExitTime);
          Read(go, tr, "exitTime", transition.exitTime);
          if (auto cs = tr.find("conditions"); cs != tr.end() && cs->is_array())
            for (const auto& cj : *cs) {
              if (!cj.is_object()) continue;
              AnimatorCondition cond;
              // With no "mode", or an unknown one, the condition keeps the mode it was constructed
              // with and is still added.
              ReadNamed(go, cj, "mode",
                        {{"If", AnimatorConditionMode::If},
                         {"IfNot", AnimatorConditionMode::IfNot},
                         {"Greater", AnimatorConditionMode::Greater},
                         {"Less", AnimatorConditionMode::Less},
                         {"Equals", AnimatorConditionMode::Equals},
                         {"NotEqual", AnimatorConditionMode::NotEqual}},
                        cond.mode);
              Read(go, cj, "parameter", cond.parameter);
              Read(go, cj, "threshold", cond.threshold);
              transition.conditions.push_back(std::move(cond));
            }
          layer.transitions.push_back(std::move(transition));
        }
      controller->layers.push_back(std::move(layer));
    }
  return controller;
}

void AnimatorFactory(GameObject& go, const json& f) {
  auto* a = go.AddComponent<Animator>();
  Read(go, f, "speed", a->speed);
  // The controller is handed over only when fully read, so the animator is never given one that is
  // still being filled.
  if (auto it = f.find("controller"); it != f.end() && it->is_object())
    a->set_runtimeAnimatorController(ReadController(go, *it));
}

void AudioSourceFactory(GameObject& go, const json& f) {
  // AudioSource::Start looks at playOnAwake at the first frame, not when the component is added,
  // so the flag and the clip can be set afterwards.
  auto* s = go.AddComponent<AudioSource>();
  Read(go, f, "loop", s->loop);
  Read(go, f, "mute", s->mute);
  Read(go, f, "playOnAwake", s->playOnAwake);
  Read(go, f, "pitch", s->pitch);
  // The volume can be changed only through its setter, which clamps it: 3 in the record ends up as
  // 1.
  float volume = s->volume();
  Read(go, f, "volume", volume);
  s->set_volume(volume);
  const json& clip = Section(f, "clip");
  // With no clip section the source keeps a null clip and Play does nothing. A clip without a
  // length gets 0, which makes Update end playback on its first unpaused pass. Frequency and
  // channels take AudioClip's defaults.
  if (!clip.empty()) {
    std::string name;
    float length = 0.0f;
    Read(go, clip, "name", name);
    Read(go, clip, "length", length);
    s->clip = std::make_shared<AudioClip>(name, length);
  }
}

void LightFactory(GameObject& go, const json& f) {
  auto* l = go.AddComponent<Light>();
  // "type" names the component itself in a template record.
  ReadNamed(go, f, "lightType",
            {{"Spot", LightType::Spot},
             {"Directional", LightType::Directional},
             {"Point", LightType::Point},
             {"Area", LightType::Area}},
            l->type);
  // The light's colour goes straight to ReadColor, without the vector conversion that ReadColour
  // makes.
  ui::fields::ReadColor(go, f, "color", l->color);
  Read(go, f, "intensity", l->intensity);
  Read(go, f, "range", l->range);
  Read(go, f, "spotAngle", l->spotAngle);
  ReadNamed(go, f, "shadows",
            {{"None", LightShadows::None}, {"Hard", LightShadows::Hard}, {"Soft", LightShadows::Soft}}, l->shadows);
}

// The viewport, render type, stack and target texture are not read, so they stay at Camera's
// defaults: the whole screen, a base camera, no overlays and no texture. Without "cullingMask" the
// mask stays -1, which has each bit set and shows layers 0 to 31.
void CameraFactory(GameObject& go, const json& f) {
  auto* c = go.AddComponent<Camera>();
  Read(go, f, "depth", c->depth);
  Read(go, f, "orthographic", c->orthographic);
  Read(go, f, "orthographicSize", c->orthographicSize);
  Read(go, f, "fieldOfView", c->fieldOfView);
  Read(go, f, "nearClipPlane", c->nearClipPlane);
  Read(go, f, "farClipPlane", c->farClipPlane);
  Read(go, f, "cullingMask", c->cullingMask);
}

// Built on the first call and never changed afterwards, which is what lets callers hold pointers
// to its entries. To support another component, add its name and factory here; PlayableDirector
// and Volume show the smallest case, which ignores the record.
const std::unordered_map<std::string, Factory>& Factories() {
  static const std::unordered_map<std::string, Factory> factories = {
      {"Renderer", RendererFactory<Renderer>()},
      {"MeshRenderer", RendererFactory<MeshRenderer>()},
      {"SkinnedMeshRenderer", RendererFactory<SkinnedMeshRenderer>()},
      {"ParticleSystemRenderer", RendererFactory<ParticleSystemRenderer>()},
      {"MeshFilter", &MeshFilterFactory},
      {"BoxCollider",
       [](GameObject& go, const json& f) {
         auto* c = go.AddComponent<BoxCollider>();
         ReadVec3(go, f, "size", c->size);
         ReadCollider(go, f, *c);
       }},
      {"SphereCollider",
       [](GameObject& go, const json& f) {
         auto* c = go.AddComponent<SphereCollider>();
         Read(go, f, "radius", c->radius);
         ReadCollider(go, f, *c);
       }},
      {"CapsuleCollider",
       [](GameObject& go, const json& f) {
         auto* c = go.AddComponent<CapsuleCollider>();
         Read(go, f, "radius", c->radius);
         Read(go, f, "height", c->height);
         Read(go, f, "direction", c->direction);
         ReadCollider(go, f, *c);
       }},
      {"MeshCollider",
       [](GameObject& go, const json& f) {
         // No mesh is taken from the record, only the convex flag and the fields common to
         // colliders.
         auto* c = go.AddComponent<MeshCollider>();
         Read(go, f, "convex", c->convex);
         ReadCollider(go, f, *c);
       }},
      {"Rigidbody",
       [](GameObject& go, const json& f) {
         auto* b = go.AddComponent<Rigidbody>();
         Read(go, f, "mass", b->mass);
         Read(go, f, "drag", b->drag);
         Read(go, f, "angularDrag", b->angularDrag);
         Read(go, f, "useGravity", b->useGravity);
         Read(go, f, "isKinematic", b->isKinematic);
       }},
      {"ParticleSystem", &ParticleSystemFactory},
      {"Animation", &AnimationFactory},
      {"Animator", &AnimatorFactory},
      {"AudioSource", &AudioSourceFactory},
      {"Light", &LightFactory},
      {"Camera", &CameraFactory},
      {"PlayableDirector", [](GameObject& go, const json&) { go.AddComponent<PlayableDirector>(); }},
      {"Volume", [](GameObject& go, const json&) { go.AddComponent<Volume>(); }},
  };
  return factories;
}

}  // namespace

// The name must match exactly, including case; an unknown one gives nullptr, which the caller has
// to check. The pointer refers into the static table, so the caller must not free it.
const ComponentRegistry::Factory* FindSceneComponentFactory(const std::string& typeName) {
  auto it = Factories().find(typeName);
  return it == Factories().end() ? nullptr : &it->second;
}

}  // namespace vexa::engine
