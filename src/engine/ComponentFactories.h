// Factories of the engine's scene components for stored templates: renderers with their
// materials, mesh filters, colliders, rigid bodies, particle systems, animation players,
// animators, audio sources, lights and cameras, each built from its serialized JSON fields.
//
//   MeshFilter        {"mesh": "Cube"} or {"vertices": [[x,y,z], ...], "triangles": [i, ...]}
//   MeshRenderer ...  {"enabled", "sortingOrder", "castShadows", "receiveShadows",
//                      "color": [r,g,b,a] (a material of its own), "materials": ["asset path"
//                      or an inline {"shader", "properties"} material, ...]}; a particle
//                      renderer also "minParticleSize", "maxParticleSize"
//   BoxCollider       {"enabled", "isTrigger", "center", "size"}; SphereCollider "radius";
//                     CapsuleCollider "radius", "height", "direction"; MeshCollider "convex"
//   Rigidbody         {"mass", "drag", "angularDrag", "useGravity", "isKinematic"}
//   ParticleSystem    {"main": {"duration", "loop", "startDelay", "startLifetime", "startSpeed",
//                      "startSize" (a number or [min, max]), "startColor", "gravityModifier",
//                      "simulationSpace" ("Local"/"World"), "playOnAwake", "maxParticles"},
//                      "emission": {"enabled", "rateOverTime"}, "shape": {"enabled",
//                      "shapeType" ("Sphere", "Hemisphere", "Cone", "Box", "Circle", "Point"),
//                      "radius", "angle", "position", "rotation", "scale"}, "randomSeed"}
//   Animation         {"clips": [clip], "clip": "name", "playAutomatically", "speed"} where a
//                     clip is {"name", "length", "wrapMode" ("Once", "Loop", "PingPong",
//                     "ClampForever"), "events": [{"time", "functionName", "stringParameter",
//                     "floatParameter", "intParameter"}]}
//   Animator          {"speed", "controller": {"parameters": [{"name", "type" ("Float", "Int",
//                      "Bool", "Trigger"), "default"}], "layers": [{"name", "states": [{"name",
//                      "motion": clip, "speed"}], "transitions": [{"from", "to", "hasExitTime",
//                      "exitTime", "conditions": [{"mode" ("If", "IfNot", "Greater", "Less",
//                      "Equals", "NotEqual"), "parameter", "threshold"}]}]}]}}
//   AudioSource       {"clip": {"name", "length"}, "loop", "mute", "playOnAwake", "pitch", "volume"}
//   Light             {"lightType" ("Spot", "Directional", "Point"), "color", "intensity", "range",
//                      "spotAngle", "shadows" ("None", "Hard", "Soft")}
//   Camera            {"depth", "orthographic", "orthographicSize", "fieldOfView",
//                      "nearClipPlane", "farClipPlane", "cullingMask"}
//
// A missing or wrongly typed field keeps its default (a wrong type is reported once per field).
#pragma once

#include <string>

#include "engine/Assets.h"

namespace vexa::engine {

// The factory of a scene component type, or nullptr.
const ComponentRegistry::Factory* FindSceneComponentFactory(const std::string& typeName);

}  // namespace vexa::engine
