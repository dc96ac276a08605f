// Scripts reach the town's gameplay types and the tween package: settings, the camera
// controller's fields, outlines, the notice bar, and tweens chained, sequenced and completed.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "engine/Prefs.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Input.h"
#include "game/GameComponents.h"
#include "lua/LuaBinder.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

// Runs scripts against the game's own components and the tween package, with those components
// registered through the fixture's hook. One test covers settings, the camera controller,
// selections and a physics query, then ticks a single frame and looks at the log and the rig. The
// other follows several tweens over counted frames and compares the order in which their callbacks
// ran. Objects needed by a later script are found again by name or kept as Lua globals.
class GameBinding : public BoundScriptFixture {
 protected:
  // Scripts here add CameraMove and GameSelection by name, so those types have to be registered
  // before any script asks for them.
  void BeforeBinding() override { game::RegisterGameComponents(); }
};

// Switching audio off is stored as 2 under "Audio", not as 0, so code reading the preference
// directly must not treat it as a plain boolean. SyncTransforms comes before the sphere query so
// that physics knows the pillar made in the same script.
TEST_F(GameBinding, SettingsCameraControllerAndOutlines) {
  Run(R"lua(
    assert(GamePlayHelperCS.GetAudioSetting() == true)
    GamePlayHelperCS.SetAudioSetting(false)
    assert(GamePlayHelperCS.GetAudioSetting() == false and PlayerPrefs.GetInt("Audio") == 2)
    assert(GamePlayHelperCS.GetBuildingShadowSetting() == false)
    assert(GamePlayHelperCS.IsOpenPrivacy())
    GamePlayHelperCS.AgreePrivacy()
    assert(not GamePlayHelperCS.IsOpenPrivacy())
    assert(#GamePlayHelperCS.GetUUID() == 36)

    local rig = GameObject.New("Rig")
    rig.transform.position = Vector3.New(0, 300, 0)
    local move = rig:AddComponent("CameraMove")
    assert(move.Target == rig.transform and math.abs(move.Dampening - 0.95) < 1e-6 and move.moveAllow)
    assert(move.PanGesture ~= nil and GestureHost.Instance:HasGesture(move.PanGesture))
    move.moveVelocity = Vector3.New(2, 0, 0)
    move.AndroidFactor = 1
    assert(not pcall(function() return move.angularVelocity end), "not for scripts")
    move:DebugText("moving", "[camera] {0}")

    assert(GameSelection.Instance == nil)
    local sel = GameObject.New("Selections"):AddComponent("GameSelection")
    assert(GameSelection.Instance == sel)
    sel:AddSelection(1, rig.transform, 1, 1, 1, 0, 0, 1) -- no renderer and no template: nothing
    sel:ClearAllSelections()

    local pillar = GameObject.New("Pillar"):AddComponent("CapsuleCollider")
    pillar.height = 6
    assert(pillar.height == 6 and pillar.direction == 1)
    Physics.SyncTransforms()
    local near = Physics.OverlapSphere(Vector3.New(0, 1, 0), 2)
    assert(#near == 1 and near[1] == pillar, #near)
  )lua");
  // Exactly one frame: the rig starts at x = 0 with velocity 2 and factor 1, and is expected at
  // -2. The whole velocity is applied in that frame, not scaled by its duration, and further
  // frames would carry the rig on.
  Tick(1);
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "[camera] moving"));
  // Selecting a target without a template is no script error; it only leaves this line in the log.
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Error, "\"Prefabs/Selection\""));
  Run(R"lua(
    local rig = GameObject.Find("Rig")
    assert(math.abs(rig.transform.position.x + 2) < 1e-4, "the pan coasts against its velocity")
  )lua");
}

// The tweens inside the sequence are not counted on their own, so playingCount is 3: the move, the
// sequence and the tween to be killed. The endless spin is added after that count.
TEST_F(GameBinding, TweensChainSequenceAndCompleteInOrder) {
  Run(R"lua(
    order = {}
    local box = GameObject.New("Box")
    local move = Tweens.MoveLocal(box.transform, Vector3.New(10, 0, 0), 0.5):SetEase(Ease.Linear)
    move:OnComplete(function() order[#order + 1] = "moved" end)
    local seq = Tweens.Sequence()
    seq:Append(Tweens.Value(0, 1, 0.25, function(v) last = v end))
       :AppendInterval(0.25)
       :AppendCallback(function() order[#order + 1] = "called" end)
       :Append(Tweens.Scale(box.transform, Vector3.New(2, 2, 2), 0.25))
    seq:OnComplete(function() order[#order + 1] = "sequence" end)
    local killed = Tweens.Value(0, 1, 5, function() end):OnKill(function() order[#order + 1] = "killed" end)
    killed:SetTarget(box)
    assert(Tweens.playingCount == 3)
    spin = Tweens.Rotate(box.transform, Vector3.New(0, 90, 0), 1):SetLoops(-1, LoopType.Yoyo):SetDelay(0.1)
  )lua");
  // The move should be near 20 / 60 / 0.5 * 10 = 6.67. Kill(box) ends the tween whose target was
  // set to the object itself, but not the move or the spin, which were made on its transform.
  Tick(20);  // a third of a second
  Run(R"lua(
    local box = GameObject.Find("Box")
    assert(math.abs(box.transform.localPosition.x - 20 / 60 / 0.5 * 10) < 0.5, box.transform.localPosition.x)
    assert(last == 1)
    assert(Tweens.Kill(box) >= 1)
  )lua");
  // The move and the sequence's callback both fall due at 0.5 s, and the move is expected first;
  // the sequence ends at 0.75 s, after its scale.
  Tick(60);  // the move, then the sequence's call and its end
  Run(R"lua(
    local names = table.concat(order, ",")
    assert(names == "killed,moved,called,sequence", names)
  )lua");
  // Callbacks should follow due time, not creation: a at 0.1 s, s at 0.2 s, b at 0.3 s, although b
  // is made before the sequence.
  Run(R"lua(
    order = {}
    local box = GameObject.New("Box2")
    local a = Tweens.MoveLocal(box.transform, Vector3.New(1, 0, 0), 0.1):OnComplete(function() order[#order + 1] = "a" end)
    local b = Tweens.MoveLocal(box.transform, Vector3.New(1, 0, 0), 0.3):OnComplete(function() order[#order + 1] = "b" end)
    local s = Tweens.Sequence()
    s:AppendInterval(0.2):AppendCallback(function() order[#order + 1] = "s" end)
  )lua");
  Tick(30);
  Run(R"lua(
    local names = table.concat(order, ",")
    assert(names == "a,s,b", names)
    assert(Tweens.KillAll() == 1, "only the endless spin is left")
  )lua");
}

}  // namespace
}  // namespace vexa::test
