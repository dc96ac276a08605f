// Scripts reach the engine's services: chained tweens over frames, web requests to a local
// server, built-in resources and bundles, device facts and the cameras' pipeline settings.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "LuaTestSupport.h"
#include "engine/Camera.h"
#include "lua/LuaBinder.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

using EngineServicesBinding = BoundScriptFixture;

// Drives engine services from Lua and checks them as frames are ticked by hand. Objects that must
// outlive one script chunk are Lua globals, so a later Run can look at the same tween, director or
// request after the clock has moved. Tweens and directors are checked at computed times, web
// requests are polled until they finish, and the last test needs no frames because its results are
// read at once.
TEST_F(EngineServicesBinding, ChainedTweensMoveOverFramesAndReportTheirEnd) {
  Run(R"lua(
    house = GameObject.New("house")
    done, steps = 0, 0
    move = Tweens.Move(house.transform, Vector3.New(10, 0, 0), 1)
        :SetEase(Ease.Linear):SetDelay(0.5):OnComplete(function() done = done + 1 end)
    seq = Tweens.Sequence():AppendInterval(0.25):AppendCallback(function() steps = steps + 1 end)
    assert(move.duration == 1 and move.delay == 0.5 and Tweens.playingCount >= 1)
  )lua");
  // At 0.75 s the linear move is a quarter done, so x should be about 2.5, inside the script's
  // window of 2 to 3. The sequence's callback was due at 0.25 s and has run once.
  Tick(45, 1.0 / 60.0);  // 0.75 s: half a second of delay, then a quarter of the move
  Run(R"lua(
    local x = house.transform.position.x
    assert(x > 2 and x < 3, x)
    assert(move:IsPlaying() and not move:IsComplete() and steps == 1)
  )lua");
  // Now 105 frames, or 1.75 s, have passed, beyond the move's end at 0.5 + 1 = 1.5 s. The finished
  // move no longer counts for Kill(house), while the new one-second value tween is still there for
  // KillAll.
  Tick(60, 1.0 / 60.0);
  Run(R"lua(
    assert(math.abs(house.transform.position.x - 10) < 1e-4 and done == 1 and move:IsComplete())
    local t = Tweens.Value(0, 1, 1, function(v) end)
    assert(Tweens.Kill(house) == 0 and Tweens.KillAll() >= 1 and not t:IsActive())
  )lua");
}

// Two directors run side by side: intro is started by the script, while loop is never told to play
// and relies on starting by itself. The notes table records intro's events in the order they
// arrive.
TEST_F(EngineServicesBinding, ADirectorPlaysItsTimelineOnTheGameClock) {
  Run(R"lua(
    intro = GameObject.New("intro"):AddComponent("PlayableDirector")
    intro.playOnAwake = false; intro.duration = 1; intro.playableAsset = "Intro"
    notes = {}
    for _, name in ipairs({"played", "paused", "stopped"}) do
      intro[name]:AddListener(function() notes[#notes + 1] = name end)
    end
    loop = GameObject.New("loop"):AddComponent("PlayableDirector")
    loop.duration = 0.5; loop.extrapolationMode = DirectorWrapMode.Loop
    intro:Play()
  )lua");
  // Half a second brings intro to 0.5 of its 1 s. The looping director lasts exactly 0.5 s, so a
  // time below that shows it has wrapped instead of stopping.
  Tick(30, 1.0 / 60.0);
  Run(R"lua(
    assert(intro.state == PlayState.Playing and math.abs(intro.time - 0.5) < 1e-3, intro.time)
    intro:Pause(); intro:Resume()
    assert(loop.state == PlayState.Playing and loop.time < 0.5)
  )lua");
  // Forty more frames would take intro to about 1.17 s, past its end. Resume raised "played" a
  // second time, which is why that word stands twice in the expected notes.
  Tick(40, 1.0 / 60.0);
  Run(R"lua(
    -- Past its end a director without wrapping stops and goes back to the start.
    assert(intro.state == PlayState.Paused and intro.time == 0)
    assert(table.concat(notes, " ") == "played paused played stopped", table.concat(notes, " "))
    intro.extrapolationMode = DirectorWrapMode.Hold; intro:Play()
  )lua");
  // After 1.5 s a holding director stays at its last moment, time 1, and still counts as playing,
  // unlike the unwrapped run above.
  Tick(90, 1.0 / 60.0);
  Run("assert(intro.state == PlayState.Playing and intro.time == 1)");
}

TEST_F(EngineServicesBinding, WebRequestsAnswerFromALocalServer) {
  httplib::Server server;
  server.set_keep_alive_max_count(1);  // each answer closes its connection: stop() waits for none
  server.Get("/motd", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Town", "river");
    res.set_content("welcome", "text/plain");
  });
  server.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // Binding comes first because it yields the free port that the script's address needs; listening
  // blocks, so it gets its own thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Run("base = 'http://127.0.0.1:" + std::to_string(port) +
      "'\n"
      "ok = WebRequest.Get(base .. '/motd'); ok.timeout = 5; ok:SendWebRequest()\n"
      "missing = WebRequest.Get(base .. '/gone'); missing:SendWebRequest()");
  // The assert serves as a predicate: ErrorOf gives an empty string once both requests are done,
  // and until then frames keep running.
  const bool finished = TickUntil([&] { return ErrorOf(state, "assert(ok.isDone and missing.isDone)") == ""; });
  // The server is stopped and its thread joined before ASSERT_TRUE, which returns from the test on
  // failure; destroying a std::thread that is still joinable would end the whole process.
  server.stop();
  thread.join();
  ASSERT_TRUE(finished);
  // A header is found by name in any case, yet the header table keeps the server's spelling. A 404
  // is an HTTP error but not a network error, since an answer did arrive; "welcome" accounts for
  // the 7 bytes.
  Run(R"lua(
    assert(ok.result == WebRequest.Result.Success and ok.responseCode == 200 and ok.text == "welcome", ok.error)
    assert(ok:GetResponseHeader("x-town") == "river" and ok:GetResponseHeaders()["X-Town"] == "river")
    assert(ok.downloadedBytes == 7 and ok.method == "GET" and ok.timeout == 5)
    assert(missing.isHttpError and missing.responseCode == 404 and not missing.isNetworkError)
    ok:Dispose(); assert(ok.isDisposed)
  )lua");
}

// Missing resources and bundles give nil rather than an error, and so does TryParse, whereas
// Guid.Parse raises. The pattern asks for a version 4 GUID: a 4 opening the third group and 8, 9,
// a or b opening the fourth. Volumes are listed by rising priority, so fog at -1 precedes bloom
// although it was made later, and a disabled volume leaves the list.
TEST_F(EngineServicesBinding, ResourcesBundlesDeviceAndCameraSettings) {
  Run(R"lua(
    assert(Resources.Exists("no/such/resource") == false and Resources.LoadText("no/such/resource") == nil)
    assert(Resources.Load("no/such/resource", TextAsset) == nil)
    assert(AssetBundle.LoadFromFile("/no/such/bundle") == nil and #AssetBundle.GetAllLoadedAssetBundles() == 0)
    assert(type(SystemInfo.deviceModel) == "string" and SystemInfo.processorCount >= 1)
    local a, b = Guid.NewGuid(), Guid.NewGuid()
    assert(a ~= b and not a:IsEmpty() and Guid.Empty:IsEmpty() and #a:ToByteArray() == 16)
    assert(tostring(a):match("^%x+%-%x+%-4%x+%-[89ab]%x+%-%x+$") and #tostring(a) == 36, tostring(a))
    assert(Guid.Parse(tostring(a)) == a and Guid.Parse("{" .. tostring(a):upper() .. "}") == a)
    assert(Guid.TryParse("not a guid") == nil and not pcall(Guid.Parse, "0123"))
    local base = GameObject.New("base"):AddComponent("Camera")
    local overlay = GameObject.New("overlay"):AddComponent("Camera")
    overlay.renderType = CameraRenderType.Overlay
    base.cameraStack = { overlay }
    assert(base.renderType == CameraRenderType.Base and overlay.renderType == CameraRenderType.Overlay)
    assert(#base.cameraStack == 1 and base.cameraStack[1] == overlay and #Camera.allCameras == 2)
    overlay.rect = Rect.New(0, 0.5, 1, 0.5)
    assert(overlay.rect.y == 0.5 and overlay.pixelHeight == Screen.height / 2)
    local sun = GameObject.New("sun"):AddComponent("Light")
    assert(sun.type == LightType.Directional and sun.intensity == 1 and sun.color.r == 1)
    sun.type = LightType.Point; sun.range = 25; sun.color = Color.New(1, 0.5, 0, 1)
    assert(sun.gameObject:GetComponent("Light") == sun and sun.range == 25 and sun.color.g == 0.5)
    local bloom = GameObject.New("bloom"):AddComponent("Volume")
    local fog = GameObject.New("fog"):AddComponent("Volume")
    fog.priority = -1; fog.isGlobal = false; fog.profile = "Fog"
    local order = Volume.active
    assert(#order == 2 and order[1] == fog and order[2] == bloom and bloom.weight == 1 and bloom.isGlobal)
    fog.enabled = false
    assert(#Volume.active == 1)
  )lua");
}

}  // namespace
}  // namespace vexa::test
