// Resource packs from the command line, as a game team uses them: `vexa pack --subpackage`
// builds the app and its content-server folder, `vexa serve` serves the folder, and a script run
// by `vexa lua` downloads a tag, sees it ready, loads its assets and fetches a missing bundle of
// another tag on demand; `vexa inspect subpackage` shows what the data folder holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "support/Tool.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;

// Takes five small assets through the command-line tool's whole cycle, with the archive, the
// content-server folder and the data folder carrying the result of one stage to the next. The farm
// tag is fetched by an explicit download and the town tag by loading an asset from it, while home
// belongs to neither tag and is read from the archive. The same inspect command runs before and
// after the script, so a difference in its output is the script's doing. The server has to be up
// before the script text is built, because its address goes into that text.
TEST(ResourcePackTool, PackServeDownloadAndInspect) {
  TempDir dir("vexa-pack-tool");
  const fs::path content = dir / "content";
  WriteFile(content / "Data" / "farm1.txt", "first farm text");
  WriteFile(content / "Data" / "farm2.txt", "second farm text");
  // At 70,000 bytes this asset alone exceeds the 65,536-byte chunk size set below, so the farm tag
  // needs a second chunk; with one for town that makes the 3 chunks expected from pack.
  WriteFile(content / "Data" / "big.txt", std::string(70000, 'b'));
  WriteFile(content / "Data" / "town.txt", "town text");
  WriteFile(content / "Data" / "shipped.txt", "in the app");
  WriteFile(dir / "bundles.json", R"({"bundles": [
      {"name": "farm_a", "assets": ["Data/farm1"]}, {"name": "farm_b", "assets": ["Data/farm2"]},
      {"name": "farm_big", "assets": ["Data/big"]}, {"name": "town", "assets": ["Data/town"]},
      {"name": "home", "assets": ["Data/shipped"]}]})");
  WriteFile(dir / "sub.json", R"({"tags": [{"name": "farm", "bundles": ["farm_a", "farm_b", "farm_big"]},
      {"name": "town", "bundles": ["town"]}], "chunkBytes": 65536})");
  const std::string app = (dir / "app.apk").string(), cdn = (dir / "cdn").string(), data = (dir / "data").string();

  ToolRun r = RunVexa({"pack", content.string(), "--bundles", (dir / "bundles.json").string(), "--subpackage",
                       (dir / "sub.json").string(), "-o", app, "--cdn-dir", cdn});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 tags in 3 chunks"), std::string::npos) << r.out;

  // No script has run on this data folder yet, so the tags are listed without a chunk present.
  r = RunVexa({"inspect", "subpackage", app, "--data", data});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("tag farm: 2 chunks"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" present "), std::string::npos) << r.out;

  // Port 0 lets the system pick a free port, so the address can be learnt only from the banner.
  ChildProcess serve({VexaToolPath().string(), "serve", cdn, "--port", "0"}, {}, {}, true);
  ASSERT_TRUE(serve.started());
  const std::string banner = serve.ReadLine();  // "Serving DIR at URL/"
  const size_t at = banner.rfind(" at ");
  ASSERT_NE(at, std::string::npos) << banner;
  // Skips the four characters of " at " and drops the closing slash: for "Serving D at U/", at is
  // 9 and the length is 15 - 9 - 5 = 1, which leaves "U".
  const std::string url = banner.substr(at + 4, banner.size() - at - 5);

  // The download and the on-demand load may finish in either order, so the script quits only once
  // both have set their flag.
  const std::string script = "AssetManager.SetCdnUrl('" + url + "')\n" + R"lua(
    local sizes = AssetManager.GetTag2SizeDic()
    Debug.Log('farm sized ' .. tostring(sizes.farm == AssetManager.GetTagSize('farm') and sizes.farm > 70000) ..
              ' ready ' .. tostring(AssetManager.IsSubpackageReady('farm')))
    AssetManager.SetSubPackageTagStatusObserver(function(tag, ready) Debug.Log('tag ' .. tag .. ' ' .. tostring(ready)) end)
    Debug.Log('shipped: ' .. AssetManager.LoadAsset('Data/shipped', TextAsset).AssetObject.text)
    AssetManager.LoadAssetAsync('Data/town', TextAsset, function(ref)
      Debug.Log('town on demand: ' .. ref.AssetObject.text)
      town = true
    end, nil)
    AssetManager.DownloadSubpackageBundles(4, function(done, total, speed, state, err)
      if state == SubpackageState.Complete then
        Debug.Log('farm ready ' .. tostring(AssetManager.IsSubpackageReady('farm')))
        Debug.Log('farm: ' .. AssetManager.LoadAsset('Data/farm2', TextAsset).AssetObject.text)
        farm = true
      elseif state == SubpackageState.Abort then
        Debug.LogError('run failed ' .. err)
      end
    end, {'farm'}, false)
    function LuaGameAppUpdate() if farm and town then Application.Quit() end end
  )lua";
  r = RunVexa({"lua", "--app", app, "--data", data, "--frames", "1800", "-e", script});
  EXPECT_EQ(r.code, 0) << r.err;
  // Running out of frames also ends with status 0, so these lines, not the exit code, prove that
  // both fetches finished. Their order is not checked.
  for (const char* line : {"farm sized true ready false", "tag farm false", "tag farm true", "shipped: in the app",
                           "town on demand: town text", "farm ready true", "farm: second farm text"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;

  r = RunVexa({"inspect", "subpackage", app, "--data", data});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("tag farm: 2 chunks"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 present (ready)"), std::string::npos) << r.out;
  // The download named just farm; town's single chunk is here because the script loaded Data/town.
  EXPECT_NE(r.out.find("tag town: 1 chunks"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 present (ready)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vexa::test
