/*
 * Draws the town's visual helpers: coloured outlines under buildings, a construction effect,
 * particles pulled towards an interface target, and an object that tracks the ground at the view's
 * centre. The outline maps and the current GameSelection live in state held by the runtime, so the
 * static accessors and the behaviour's methods work on the same data. The construction effect is
 * driven by order: Begin measures the building and fits the effect, End stops the smoke, and from
 * then on Update sinks the object and destroys it. ParticlesFollow sets up its buffer and size
 * limits in Awake, then rewrites its live particles in each Update while it has a target and is
 * playing.
 */
#include "game/GameEffects.h"

#include <algorithm>
#include <cmath>

#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/Runtime.h"
#include "engine/Time.h"

namespace vexa::game {

namespace {

struct SelectionState : engine::RuntimeState {
  engine::ObjPtr<GameSelection> instance;
  std::map<int32_t, engine::ObjPtr<engine::GameObject>> selections;
  std::map<GameSelection::Colour, engine::MaterialPtr> materials;
};

SelectionState& Selection() {
  return engine::Runtime::Current().State<SelectionState>();
}

engine::Renderer* RendererOf(engine::GameObject* go) {
  return go ? go->GetComponent<engine::Renderer>() : nullptr;
}

// Depth first: an object's own systems are added before those of its children, down the whole
// subtree.
void CollectSystems(engine::GameObject& go, std::vector<engine::ParticleSystem*>& out) {
  for (auto* ps : go.GetComponents<engine::ParticleSystem>()) out.push_back(ps);
  for (engine::Transform* child : go.transform()->children()) CollectSystems(*child->gameObject(), out);
}

}  // namespace

// ---- GameSelection ----

GameSelection* GameSelection::Instance() {
  // TryState is asked first, so a call made before any selection behaviour has woken returns null
  // instead of going through State.
  return engine::Runtime::Current().TryState<SelectionState>() ? Selection().instance.get() : nullptr;
}

std::map<int32_t, engine::ObjPtr<engine::GameObject>>& GameSelection::Selections() {
  return Selection().selections;
}

std::map<GameSelection::Colour, engine::MaterialPtr>& GameSelection::Materials() {
  return Selection().materials;
}

void GameSelection::Awake() {
  // The behaviour that wakes last replaces an earlier one as the instance.
  Selection().instance = engine::ObjPtr<GameSelection>(this);
  // An asset of another type makes the cast null, so it is reported like a missing one, and
  // AddSelection then adds nothing.
  selectionPrefab = std::dynamic_pointer_cast<engine::GameObjectTemplate>(
      engine::Resources::Load(kSelectionTemplate, engine::AssetType::Of<engine::GameObject>()));
  if (!selectionPrefab)
    engine::Log::Error(std::string("The outline template \"") + kSelectionTemplate + "\" is missing.");
}

void GameSelection::OnDestroy() {
  // Clears the entry only if it still points here; a newer behaviour may have registered since,
  // and its registration must survive this one's end.
  if (auto* state = engine::Runtime::Current().TryState<SelectionState>(); state && state->instance.get() == this)
    state->instance = {};
}

void GameSelection::AddSelection(int32_t id, engine::Transform* trans, float height, float extend, float r, float g,
                                 float b, float a) {
  engine::Renderer* target = trans ? RendererOf(trans->gameObject()) : nullptr;
  auto& selections = Selections();
  if (!target || !selectionPrefab) return;
  if (auto it = selections.find(id); it != selections.end()) {
    // A living outline keeps its place and colour. To change either, call RemoveSelection for the
    // id first.
    if (it->second) return;
    selections.erase(it);  // destroyed from outside: the id is free again
  }
  const engine::Bounds bounds = target->bounds();
  std::shared_ptr<engine::GameObject> outline = selectionPrefab->Instantiate();
  if (!outline) return;
  engine::Transform* t = outline->transform();
  // The centre is put at half the height, so a template one unit high and centred on its origin
  // would stand on y 0: height 4 gives y 2 and spans 0 to 4.
  t->set_position({bounds.center.x, height * 0.5f, bounds.center.z});
  // The margin is added on both sides, so a building 10 wide with extend 1 gets an outline 12
  // wide.
  t->localScale = {bounds.size().x + 2.0f * extend, height, bounds.size().z + 2.0f * extend};
  if (engine::Renderer* look = outline->GetComponentInChildren<engine::Renderer>()) {
    const Colour colour{r, g, b, a};
    auto& materials = Materials();
    // The key is the four exact floats, so even a slightly different shade gets its own entry. An
    // entry holding a null material counts as absent and is filled again below.
    if (auto it = materials.find(colour); it != materials.end() && it->second) {
      look->set_materials({it->second});
    } else {
      // The first outline of a colour tints its front material, or a new one if it has none, and
      // stores it for later outlines of that colour.
      engine::MaterialPtr own = look->materials().empty() ? nullptr : look->materials().front();
      if (!own) {
        own = std::make_shared<engine::Material>("Selection");
        look->set_materials({own});
      }
      own->SetColor("_Color", {r, g, b, a});
      materials[colour] = own;
    }
  }
  // The map keeps a handle that can turn null when the outline is destroyed elsewhere, which is
  // why AddSelection tests it before treating an id as taken.
  selections[id] = engine::ObjPtr<engine::GameObject>(outline.get());
}

void GameSelection::RemoveSelection(int32_t id) {
  auto& selections = Selections();
  auto it = selections.find(id);
  if (it == selections.end()) return;
  engine::Destroy(it->second.get());
  selections.erase(it);
}

void GameSelection::ClearAllSelections() {
  for (auto& [id, outline] : Selections()) engine::Destroy(outline.get());
  Selections().clear();
}

// ---- BuildBuildingFX ----

// Tiling (x, y) and offset (z, w) of the scaffold's main texture, as shaders read them.
constexpr const char* kScaffoldTiling = "_MainTex_ST";

void BuildBuildingFX::Begin(engine::GameObject* obj) {
  engine::Renderer* r = RendererOf(obj);
  if (!r) return;
  // Kept in the member because Update needs the building's height later to know how far to sink.
  bounds = r->bounds();
  const glm::vec3 size = bounds.size();
  const float m = std::min({size.x, size.z, size.y});
  const float M = std::max({size.x, size.z, size.y});
  // A flat building has a smallest side of 0, and the test on m keeps the tiling from dividing by
  // it.
  if (engine::GameObject* s = scaffold.get(); s && m > 0.0f) {
    // The scaffold's pattern repeats once per smallest side of the building.
    if (engine::Renderer* sr = s->GetComponent<engine::Renderer>(); sr && !sr->materials().empty()) {
      // For a building 10 by 4 on the ground and 6 high, m is 4, so the pattern repeats ceil(10 /
      // 4) = 3 times across and ceil(6 / 4) = 2 times up.
      if (const engine::MaterialPtr& mat = sr->materials().front())
        mat->SetColor(kScaffoldTiling, {std::ceil(std::max(size.x, size.z) / m), std::ceil(size.y / m), 0.0f, 0.0f});
    }
  }
  // One unit larger than the building on each axis, so the effect encloses the walls. The smoke's
  // shape below copies this scale, so it must be set first.
  transform()->localScale = size + glm::vec3(1.0f);
  transform()->set_position({bounds.center.x, 2.0f, bounds.center.z});
  if (engine::ParticleSystem* up = up_smoke.get()) {
    up->shape.scale = transform()->localScale;
    // The rate follows the ground area only between 500 and 1500 square units: 1000 gives 40,
    // while smaller sites stay at 20 and larger ones at 60.
    up->emission.rateOverTime = engine::MinMaxValue(std::clamp(size.x * size.z * 0.04f, 20.0f, 60.0f));
    up->main.startSize = engine::MinMaxValue(m * 0.5f, m * 0.8f);
  }
  if (engine::ParticleSystem* f = floaters.get()) f->main.startSpeed = engine::MinMaxValue(2.0f * M, 3.0f * M);
}

void BuildBuildingFX::End() {
  std::vector<engine::ParticleSystem*> systems;
  // Gathers the systems from the whole subtree, so those not named by a field are stopped too.
  CollectSystems(*gameObject(), systems);
  for (engine::ParticleSystem* ps : systems) ps->Stop(false);
  // Only now does Update start to move the object; before End it returns at once.
  exiting = true;
}

void BuildBuildingFX::Update() {
  if (!exiting) return;
  engine::Transform* t = transform();
  // Sinks until the building's height no longer reaches above y 0. From the starting y of 2, a
  // building 6 high goes down 8 units, about 8 seconds at an exit_speed of 1.
  if (t->position().y + bounds.size().y > 0.0f)
    t->set_position(t->position() - glm::vec3(0.0f, exit_speed * engine::Time::deltaTime(), 0.0f));
  else
    engine::Destroy(gameObject());
}

// ---- ParticlesFollow ----

float ParticlesFollow::SizeLimitFor(float screenWidth, float screenHeight) {
  // Only the screen's proportions matter: 1920 by 1080 and 3840 by 2160 both give 1 / 106.67,
  // about 0.0094. A square screen takes the portrait divisor.
  const float k = screenWidth > screenHeight ? 106.666664f : 67.5f;
  return (screenHeight / 1080.0f) / (screenWidth / 1920.0f) / k;
}

void ParticlesFollow::Awake() {
  par = engine::ObjPtr<engine::ParticleSystem>(GetComponent<engine::ParticleSystem>());
  parRenderer = engine::ObjPtr<engine::ParticleSystemRenderer>(GetComponent<engine::ParticleSystemRenderer>());
  // The max keeps a negative count from becoming a huge size when cast to size_t.
  if (par) arrPar.resize(static_cast<size_t>(std::max(0, par->main.maxParticles)));
  if (parRenderer) {
    const glm::ivec2 screen = engine::Camera::screenSize();
    const float limit = SizeLimitFor(static_cast<float>(screen.x), static_cast<float>(screen.y));
    parRenderer->minParticleSize = parRenderer->maxParticleSize = limit;
  }
}

void ParticlesFollow::Update() {
  engine::RectTransform* target = Target.get();
  engine::ParticleSystem* ps = par.get();
  if (!target || !ps || !ps->isPlaying()) return;
  // maxParticles may be raised after Awake; the buffer grows to match and is not shrunk.
  if (arrPar.size() < static_cast<size_t>(std::max(0, ps->main.maxParticles)))
    arrPar.resize(static_cast<size_t>(ps->main.maxParticles));
  arrCount = ps->GetParticles(arrPar);
  glm::vec3 goal = target->position();
  // Particle positions are relative to this object in local simulation, so the goal must be
  // brought into the same space before they are compared.
  if (ps->main.simulationSpace == engine::ParticleSystemSimulationSpace::Local)
    goal = transform()->InverseTransformPoint(goal);
  for (int32_t i = 0; i < arrCount; ++i) {
    engine::Particle& p = arrPar[static_cast<size_t>(i)];
    if (glm::length(glm::vec2(goal) - glm::vec2(p.position)) < kArriveDistance) {
      // Ends the particle through its lifetime, leaving the buffer's order and count unchanged.
      p.remainingLifetime = 0.0f;
      continue;
    }
    // The older the particle, the larger the share of the way it covers this frame.
    const float age = p.startLifetime > 0.0f ? (p.startLifetime - p.remainingLifetime) / p.startLifetime : 1.0f;
    // A particle 100 units away with a quarter of its life spent moves 25 units in this step. One
    // without a start lifetime counts as fully aged and lands on the goal.
    p.position += (goal - p.position) * std::clamp(age, 0.0f, 1.0f);
    p.position.z = 0.0f;
  }
  // The loop edits only the buffer; the system takes the new positions and lifetimes from this
  // call.
  ps->SetParticles(arrPar, arrCount);
}

void ParticlesFollow::Play() {
  // A system that is already running is left alone, so repeated calls do not restart it.
  if (engine::ParticleSystem* ps = par.get(); ps && ps->isStopped()) ps->Play(true);
}

void ParticlesFollow::Play(engine::RectTransform* target) {
  // The target is set even if the system is already playing, so particles in flight turn to the
  // new one.
  SetTarget(target);
  Play();
}

void ParticlesFollow::SetTarget(engine::RectTransform* target) {
  Target = engine::ObjPtr<engine::RectTransform>(target);
}

// ---- Sound ----

void Sound::Update() {
  engine::Camera* c = cam.get();
  if (!c) return;
  const glm::ivec2 screen = engine::Camera::screenSize();
  // Uses the middle pixel of the screen; the point found is on the ground, not at the camera's own
  // position.
  const engine::Ray ray = c->ScreenPointToRay({screen.x * 0.5f, screen.y * 0.5f, 0.0f});
  const engine::Plane ground(glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f));
  // If the ray misses the plane y = 0, the object stays at its last position.
  if (auto d = ground.Raycast(ray)) transform()->set_position(ray.GetPoint(*d));
}

}  // namespace vexa::game
