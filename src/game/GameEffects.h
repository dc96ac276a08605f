// Gameplay effects in the town: selection outlines under buildings, the construction effect,
// interface particles that fly to a target, and the listener that hears the view's centre.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/Assets.h"
#include "engine/Audio.h"
#include "engine/Camera.h"
#include "engine/Geometry.h"
#include "engine/Material.h"
#include "engine/ParticleSystem.h"

namespace vexa::game {

// Outlines under buildings, one per id, made from the built-in template "Prefabs/Selection".
// Outlines of one colour share one material.
class GameSelection : public engine::Behaviour {
 public:
  static constexpr const char* kSelectionTemplate = "Prefabs/Selection";
  using Colour = std::array<float, 4>;

  const char* TypeName() const noexcept override { return "GameSelection"; }
  // The scene's selection behaviour (the latest created), or nullptr.
  static GameSelection* Instance();
  // Outline objects by id, and the materials by exact colour; both per runtime.
  static std::map<int32_t, engine::ObjPtr<engine::GameObject>>& Selections();
  static std::map<Colour, engine::MaterialPtr>& Materials();

  std::shared_ptr<engine::GameObjectTemplate> selectionPrefab;

  // Nothing when `trans` has no renderer, the id is taken or no outline template exists.
  void AddSelection(int32_t id, engine::Transform* trans, float height, float extend, float r, float g, float b,
                    float a);
  void RemoveSelection(int32_t id);
  // Destroys every outline; the materials stay for later outlines.
  void ClearAllSelections();

  void Awake() override;
  void OnDestroy() override;
};

// The construction effect placed over a building: smoke rising around it, floating bits and a
// scaffold, sized from the building's bounds; at the end it stops emitting and sinks away.
class BuildBuildingFX : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "BuildBuildingFX"; }
  engine::ObjPtr<engine::ParticleSystem> circuar_smoke;
  engine::ObjPtr<engine::ParticleSystem> up_smoke;
  engine::ObjPtr<engine::ParticleSystem> floaters;
  engine::ObjPtr<engine::GameObject> scaffold;
  engine::ObjPtr<engine::AudioSource> sound;
  float exit_speed = 1.0f;  // units per second while sinking
  engine::Bounds bounds;
  bool exiting = false;

  // Fits the effect to the renderer of `obj`; an object without one is ignored.
  void Begin(engine::GameObject* obj);
  void End();
  void Update() override;
};

// An interface particle system whose particles fly to a target and end on reaching it.
class ParticlesFollow : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "ParticlesFollow"; }
  // Particles closer than this (x-y plane) to the target end.
  static constexpr float kArriveDistance = 20.0f;

  engine::ObjPtr<engine::RectTransform> Target;
  engine::ObjPtr<engine::ParticleSystem> par;
  engine::ObjPtr<engine::ParticleSystemRenderer> parRenderer;
  std::vector<engine::Particle> arrPar;
  int32_t arrCount = 0;
  float speed = 0.1f;

  // The drawn size (both limits) that keeps particles one size on every screen shape.
  static float SizeLimitFor(float screenWidth, float screenHeight);

  void Play();
  void Play(engine::RectTransform* target);
  void SetTarget(engine::RectTransform* target);

  void Awake() override;
  void Update() override;
};

// Keeps its object where the view's centre meets the ground, for what must hear the town.
class Sound : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "Sound"; }
  engine::ObjPtr<engine::Camera> cam;
  void Update() override;
};

}  // namespace vexa::game
