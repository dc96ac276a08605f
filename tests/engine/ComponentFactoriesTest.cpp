// Scene components built from a stored template's JSON fields: each component type with its
// fields, inline and named materials, and fields of the wrong type keeping their defaults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Animation.h"
#include "engine/Audio.h"
#include "engine/Camera.h"
#include "engine/ContentFiles.h"
#include "engine/Light.h"
#include "engine/Mesh.h"
#include "engine/ParticleSystem.h"
#include "engine/Physics.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using ComponentFactories = test::RuntimeFixture;

// Pastes the given JSON array into a root node named Thing, parses the whole, turns it into
// template nodes and instantiates them, so a test goes the full way from text to live components.
// The argument must be a complete array, brackets included; malformed text makes the parser throw,
// which fails the test before any check runs.
std::shared_ptr<GameObject> Build(const std::string& components) {
  const auto root = nlohmann::json::parse(R"({"name": "Thing", "components": )" + components + "}");
  return GameObjectTemplate("Thing", ReadTemplateNodes(root)).Instantiate();
}

// Puts thirteen component types on a single object, so one Instantiate call has to route each
// "type" to its own component without the fields of one entry reaching another. The checks then
// follow the order of the array.
TEST_F(ComponentFactories, EveryComponentTakesItsFields) {
  auto go = Build(R"([
    {"type": "MeshFilter", "mesh": "Cube"},
    {"type": "MeshRenderer", "color": [0.5, 0.25, 1, 1], "castShadows": false, "sortingOrder": 3},
    {"type": "BoxCollider", "size": [2, 3, 4], "center": [0, 1.5, 0], "isTrigger": true},
    {"type": "SphereCollider", "radius": 2.5, "enabled": false},
    {"type": "CapsuleCollider", "radius": 0.25, "height": 3, "direction": 2},
    {"type": "MeshCollider", "convex": true},
    {"type": "Rigidbody", "mass": 4, "useGravity": false, "isKinematic": true, "drag": 0.5},
    {"type": "ParticleSystem", "randomSeed": 9,
     "main": {"loop": false, "startLifetime": [1, 2], "startSpeed": 3, "startSize": [0.5, 0.8],
              "startColor": [1, 0, 0, 1], "maxParticles": 40, "simulationSpace": "World", "playOnAwake": false},
     "emission": {"rateOverTime": 25},
     "shape": {"shapeType": "Box", "scale": [2, 1, 2], "radius": 3}},
    {"type": "Animation", "clips": [{"name": "rise", "length": 2, "wrapMode": "Loop",
                                     "events": [{"time": 1, "functionName": "Begin"}]}]},
    {"type": "Animator", "speed": 2, "controller": {
       "parameters": [{"name": "built", "type": "Trigger"}, {"name": "level", "type": "Int", "default": 2}],
       "layers": [{"states": [{"name": "Site"}, {"name": "Done", "motion": {"name": "glow", "length": 0.5}}],
                   "transitions": [{"from": "Site", "to": "Done",
                                    "conditions": [{"mode": "If", "parameter": "built"}]}]}]}},
    {"type": "AudioSource", "clip": {"name": "hammer", "length": 1.5}, "loop": true, "volume": 2, "playOnAwake": false},
    {"type": "Light", "lightType": "Point", "intensity": 2, "shadows": "Soft", "color": "#ffcc00"},
    {"type": "Camera", "fieldOfView": 40, "orthographic": true, "orthographicSize": 8, "cullingMask": 256}
  ])");
  // Asserted rather than expected, as is the mesh on the next line, because the checks below
  // dereference both and a null would crash the test run instead of failing one test.
  ASSERT_NE(go, nullptr);
  ASSERT_NE(go->GetComponent<MeshFilter>()->sharedMesh, nullptr);
  // The name "Cube" resolves to a mesh with four corners for each of six faces, 6 * 4 = 24, not
  // eight shared corners.
  EXPECT_EQ(go->GetComponent<MeshFilter>()->sharedMesh->vertices().size(), 24u);
  auto* r = go->GetComponent<MeshRenderer>();
  EXPECT_FALSE(r->castShadows);
  EXPECT_EQ(r->sortingOrder, 3);
  // The renderer entry names no material, yet its "color" has to arrive as the material's _Color
  // property. Exact comparison works because 0.5, 0.25 and 1 have exact float forms.
  EXPECT_EQ(r->sharedMaterial()->GetColor("_Color"), glm::vec4(0.5f, 0.25f, 1, 1));
  auto* box = go->GetComponent<BoxCollider>();
  EXPECT_EQ(box->size, glm::vec3(2, 3, 4));
  EXPECT_EQ(box->center, glm::vec3(0, 1.5f, 0));
  EXPECT_TRUE(box->isTrigger);
  EXPECT_FALSE(go->GetComponent<SphereCollider>()->enabled());
  EXPECT_FLOAT_EQ(go->GetComponent<SphereCollider>()->radius, 2.5f);
  EXPECT_EQ(go->GetComponent<CapsuleCollider>()->direction, 2);
  EXPECT_TRUE(go->GetComponent<MeshCollider>()->convex);
  auto* body = go->GetComponent<Rigidbody>();
  EXPECT_FLOAT_EQ(body->mass, 4);
  EXPECT_FALSE(body->useGravity);
  EXPECT_TRUE(body->isKinematic);
  auto* ps = go->GetComponent<ParticleSystem>();
  EXPECT_FALSE(ps->main.loop);
  // The shape of the JSON value picks the mode: the pair [1, 2] becomes two constants with 2 as
  // the upper one, while the plain number given for startSpeed evaluates to 3 at whatever point is
  // asked for.
  EXPECT_EQ(ps->main.startLifetime.mode, MinMaxValue::Mode::TwoConstants);
  EXPECT_FLOAT_EQ(ps->main.startLifetime.constantMax, 2);
  EXPECT_FLOAT_EQ(ps->main.startSpeed.Evaluate(0.3f), 3);
  EXPECT_FLOAT_EQ(ps->main.startSize.constantMin, 0.5f);
  EXPECT_EQ(ps->main.startColor, glm::vec4(1, 0, 0, 1));
  EXPECT_EQ(ps->main.maxParticles, 40);
  EXPECT_EQ(ps->main.simulationSpace, ParticleSystemSimulationSpace::World);
  EXPECT_FLOAT_EQ(ps->emission.rateOverTime.Evaluate(0), 25);
  EXPECT_EQ(ps->shape.shapeType, ParticleSystemShapeType::Box);
  EXPECT_EQ(ps->shape.scale, glm::vec3(2, 1, 2));
  EXPECT_EQ(ps->randomSeed, 9u);
  auto* anim = go->GetComponent<Animation>();
  ASSERT_NE(anim->GetClip("rise"), nullptr);
  EXPECT_EQ(anim->GetClip("rise")->wrapMode, WrapMode::Loop);
  EXPECT_EQ(anim->GetClip("rise")->events().at(0).functionName, "Begin");
  // Checked before the first Tick, so instantiating the object must be enough to start the clip.
  EXPECT_TRUE(anim->IsPlaying("rise")) << "the first clip plays automatically";
  auto* animator = go->GetComponent<Animator>();
  EXPECT_FLOAT_EQ(animator->speed, 2);
  EXPECT_EQ(animator->GetInteger("level"), 2);
  // The first Tick leaves the animator in Site, the first state listed. The trigger is set only
  // after that, so the move to Done seen after the second Tick can come only from the condition on
  // "built".
  Tick();
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(0).IsName("Site"));
  animator->SetTrigger("built");
  Tick();
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(0).IsName("Done"));
  // A state takes its length from its motion, here the 0.5 seconds of "glow".
  EXPECT_FLOAT_EQ(animator->GetCurrentAnimatorStateInfo(0).length, 0.5f);
  auto* audio = go->GetComponent<AudioSource>();
  ASSERT_NE(audio->clip, nullptr);
  EXPECT_EQ(audio->clip->name(), "hammer");
  EXPECT_FLOAT_EQ(audio->clip->length, 1.5f);
  EXPECT_TRUE(audio->loop);
  EXPECT_FLOAT_EQ(audio->volume(), 1.0f) << "clamped";
  EXPECT_FALSE(audio->isPlaying());
  auto* light = go->GetComponent<Light>();
  EXPECT_EQ(light->shadows, LightShadows::Soft);
  EXPECT_EQ(light->type, LightType::Point);
  // Hex pairs are divided by 255: ff gives 1, cc is 204 / 255 = 0.8 and 00 gives 0. With no fourth
  // pair in the text, alpha comes out as 1.
  EXPECT_EQ(glm::vec4(light->color.r, light->color.g, light->color.b, light->color.a), glm::vec4(1, 0.8f, 0, 1));
  auto* cam = go->GetComponent<Camera>();
  EXPECT_FLOAT_EQ(cam->fieldOfView, 40);
  EXPECT_TRUE(cam->orthographic);
  EXPECT_EQ(cam->cullingMask, 256);
}

// A wrong field costs only itself: the object is still built, the component keeps its default for
// that field, and a warning names what was rejected. The first two entries show the inline forms
// of a mesh and a material.
TEST_F(ComponentFactories, WrongFieldsKeepDefaultsAndMeshesMayBeGivenInline) {
  auto go = Build(R"([
    {"type": "MeshFilter", "vertices": [[0, 0, 0], [2, 0, 0], [0, 4, 0]], "triangles": [0, 1, 2]},
    {"type": "MeshRenderer", "materials": [{"shader": "Unlit", "properties": {"_Color": [0, 1, 0, 1]}}, "Missing/Mat"]},
    {"type": "BoxCollider", "size": "big", "isTrigger": 1},
    {"type": "ParticleSystem", "main": {"startSize": [1, 2, 3], "simulationSpace": "Sideways"}}
  ])");
  const Mesh& mesh = *go->GetComponent<MeshFilter>()->sharedMesh;
  // The three points span 0 to 2 in x and 0 to 4 in y and all lie at z = 0, hence a size of (2, 4,
  // 0).
  EXPECT_EQ(mesh.bounds().size(), glm::vec3(2, 4, 0));
  auto* r = go->GetComponent<MeshRenderer>();
  ASSERT_EQ(r->sharedMaterials.size(), 2u);
  EXPECT_EQ(r->sharedMaterials[0]->shaderName(), "Unlit");
  EXPECT_EQ(r->sharedMaterials[0]->GetColor("_Color"), glm::vec4(0, 1, 0, 1));
  // A material name that cannot be found keeps its place in the list as null, so the materials
  // around it stay at their own indices.
  EXPECT_EQ(r->sharedMaterials[1], nullptr);
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "\"Missing/Mat\""));
  EXPECT_EQ(go->GetComponent<BoxCollider>()->size, glm::vec3(1));
  // The number 1 is not converted to true; only a JSON boolean counts for this field.
  EXPECT_FALSE(go->GetComponent<BoxCollider>()->isTrigger);
  auto* ps = go->GetComponent<ParticleSystem>();
  // Three numbers are neither a single constant nor a pair, so the whole value is dropped instead
  // of its first two numbers being used.
  EXPECT_EQ(ps->main.startSize.mode, MinMaxValue::Mode::Constant);
  EXPECT_EQ(ps->main.simulationSpace, ParticleSystemSimulationSpace::Local);
  // The quotes are part of the search text, so a warning has to name exactly this field and a
  // longer word that contains it does not match.
  for (const char* field : {"size", "isTrigger", "startSize", "simulationSpace"})
    EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, std::string("\"") + field + "\"")) << field;
}

}  // namespace
}  // namespace vexa::engine
