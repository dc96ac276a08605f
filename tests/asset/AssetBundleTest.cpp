// The engine's bundle container, read back from bundles the pack-time writer builds.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Png.h"
#include "asset/pack/AssetBundleBuilder.h"
#include "engine/AssetBundle.h"
#include "engine/Assets.h"
#include "engine/Material.h"
#include "support/Poll.h"
#include "support/RuntimeFixture.h"

namespace vexa::engine {
namespace {

using asset::pack::AssetBundleBuilder;
using asset::test::MakePng;
using test::RuntimeFixture;

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Writes prefix, body and suffix one after the other and replaces the file if it exists, so a
// bundle can be set at a chosen offset between other bytes.
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& body,
                const std::vector<uint8_t>& suffix = {}) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (auto* part : {&prefix, &body, &suffix}) out.write(reinterpret_cast<const char*>(part->data()), part->size());
}

// The name is stored inside the bundle and is independent of the file name. Bundles that are open
// together get different names in these tests.
std::vector<uint8_t> SmallBundle(const std::string& name, const std::string& text = "hello") {
  AssetBundleBuilder b(name);
  b.AddTextAsset("a/text", Bytes(text));
  return b.Finish();
}

class AssetBundleTest : public RuntimeFixture {};

TEST_F(AssetBundleTest, EveryObjectKindRoundTrips) {
  AssetBundleBuilder b("ui_common");
  // The text begins with a UTF-8 byte order mark, which text() must leave out when it is read
  // back.
  b.AddTextAsset("UI/config", Bytes("\xEF\xBB\xBFname=town"));
  // The returned number is how the sprite and the atlas below refer to this texture, so it has to
  // be added before them.
  const uint32_t tex = b.AddTexture("UI/icon", MakePng(4, 2, 0x10203040));
  b.AddSprite("UI/icon", tex, Rect{0, 0, 4, 2}, {0.25f, 0.5f}, 50.0f);
  // Two sprites of 2x2 side by side fill the 4x2 image, with gem starting at x = 2.
  b.AddSpriteAtlas("UI/atlas", tex, {{"coin", Rect{0, 0, 2, 2}}, {"gem", Rect{2, 0, 2, 2}}});
  Material mat("Wall", "Town/Lit");
  mat.SetFloat("_Gloss", 0.5f);
  mat.SetInt("_Mode", 3);
  mat.SetColor("_Color", {1, 0.5f, 0.25f, 1});
  mat.SetTexture("_MainTex", "UI/icon");
  b.AddMaterial("Env/wall", mat);
  GameObjectTemplate::Node root;
  root.name = "Panel";
  root.hasRect = true;
  root.rect.sizeDelta = {300, 200};
  root.components.push_back({"MeshRenderer", R"({"enabled":false})"});
  GameObjectTemplate::Node child;
  child.name = "Label";
  // An index into the list given to AddTemplate, where 0 is the root.
  child.parent = 0;
  child.position = {1, 2, 3};
  child.active = false;
  child.tag = "Text";
  // A component type the engine does not know must cost a warning when the template is
  // instantiated, and not the whole object.
  child.components.push_back({"NoSuchComponent", "{}"});
  b.AddTemplate("UI/panel", {root, child});
  b.AddManifest("assetbundlemanifest", {{"ui_common", {"base"}}, {"base", {}}});
  const auto file = root_ / "ui_common";
  WriteBytes(file, {}, b.Finish());

  auto bundle = AssetBundle::LoadFromFile(file.string());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->name(), "ui_common");
  // Names come in the order they were added, each of them once, although UI/icon stands for two
  // objects.
  EXPECT_EQ(bundle->GetAllAssetNames(), (std::vector<std::string>{"UI/config", "UI/icon", "UI/atlas", "Env/wall",
                                                                  "UI/panel", "assetbundlemanifest"}));

  auto text = bundle->LoadAsset<TextAsset>("UI/config");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "name=town");
  EXPECT_EQ(text, bundle->LoadAsset<TextAsset>("UI/config")) << "one object per name until the bundle closes";

  // One name, two kinds: the type argument picks the object; the base type gets the first.
  auto texture = bundle->LoadAsset<Texture2D>("UI/icon");
  auto sprite = bundle->LoadAsset<Sprite>("UI/icon");
  ASSERT_TRUE(texture && sprite);
  // Without a type the texture wins, because it was added under this name before the sprite.
  EXPECT_EQ(bundle->LoadAsset("UI/icon").get(), texture.get());
  EXPECT_EQ(sprite->texture(), texture);
  EXPECT_EQ(texture->width(), 4);
  EXPECT_EQ(texture->height(), 2);
  EXPECT_EQ(texture->GetPixel32(1, 0), 0x10203040u);
  EXPECT_EQ(texture->GetPixel32(0, 1), 0x01203040u) << "the image's first row is the top row";
  // The pivot goes in as a fraction of the rect and comes back in pixels: 0.25 * 4 = 1 and 0.5 * 2
  // = 1.
  EXPECT_EQ(sprite->pivot(), glm::vec2(1.0f, 1.0f));
  EXPECT_FLOAT_EQ(sprite->pixelsPerUnit(), 50.0f);
  EXPECT_FALSE(bundle->LoadAsset<Material>("UI/icon"));

  auto atlas = bundle->LoadAsset<SpriteAtlas>("UI/atlas");
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->spriteCount(), 2);
  // Each call makes a sprite of its own, named after the original with "(Clone)" added, while both
  // stay bound to the same atlas.
  auto gem1 = atlas->GetSprite("gem"), gem2 = atlas->GetSprite("gem");
  ASSERT_TRUE(gem1 && gem2);
  EXPECT_NE(gem1.get(), gem2.get());
  EXPECT_EQ(gem1->name(), "gem(Clone)");
  EXPECT_FLOAT_EQ(gem1->rect().x, 2.0f);
  EXPECT_TRUE(atlas->CanBindTo(gem1.get()));
  EXPECT_FALSE(atlas->GetSprite("ruby"));

  auto loadedMat = bundle->LoadAsset<Material>("Env/wall");
  ASSERT_TRUE(loadedMat);
  EXPECT_EQ(loadedMat->shaderName(), "Town/Lit");
  EXPECT_FLOAT_EQ(loadedMat->GetFloat("_Gloss"), 0.5f);
  EXPECT_EQ(loadedMat->GetInt("_Mode"), 3);
  EXPECT_EQ(loadedMat->GetColor("_Color"), glm::vec4(1, 0.5f, 0.25f, 1));
  // The material keeps its texture as a name, not as a loaded object.
  EXPECT_EQ(std::get<std::string>(loadedMat->properties().at("_MainTex")), "UI/icon");

  // Asking for GameObject yields the template stored under that name.
  auto tmpl = bundle->LoadAsset("UI/panel", AssetType::Of<GameObject>());
  ASSERT_TRUE(tmpl);
  auto* t = dynamic_cast<GameObjectTemplate*>(tmpl.get());
  ASSERT_TRUE(t);
  auto made = t->Instantiate();
  ASSERT_TRUE(made);
  // The instance takes its name from the asset, not from the root node, which is called Panel.
  EXPECT_EQ(made->name(), "UI/panel(Clone)");
  // hasRect on the node decides that the instance gets a RectTransform and not a plain transform.
  auto* rect = dynamic_cast<RectTransform*>(made->transform());
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->sizeDelta, glm::vec2(300, 200));
  ASSERT_TRUE(made->GetComponent<MeshRenderer>());
  // The JSON given with the component was applied to the new instance.
  EXPECT_FALSE(made->GetComponent<MeshRenderer>()->enabled);
  ASSERT_EQ(made->transform()->childCount(), 1);
  GameObject* label = made->transform()->GetChild(0)->gameObject();
  EXPECT_EQ(label->name(), "Label");
  EXPECT_EQ(label->tag(), "Text");
  EXPECT_FALSE(label->activeSelf());
  EXPECT_EQ(label->transform()->localPosition, glm::vec3(1, 2, 3));
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "NoSuchComponent"));

  auto manifest = bundle->LoadAsset<AssetBundleManifest>("assetbundlemanifest");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->GetDirectDependencies("ui_common"), std::vector<std::string>{"base"});
  // A name the manifest does not know gives an empty list, the same as a bundle without
  // dependencies.
  EXPECT_TRUE(manifest->GetDirectDependencies("nope").empty());
}

TEST_F(AssetBundleTest, OpensAtAnOffsetAndRefusesDamagedData) {
  const auto bytes = SmallBundle("b1");
  const std::vector<uint8_t> junk(37, 0xAB);
  // The bundle lies between 37 foreign bytes on either side, so the reader must start at the
  // offset and cope with data after the end.
  WriteBytes(root_ / "content", junk, bytes, junk);
  auto b = AssetBundle::LoadFromFile((root_ / "content").string(), junk.size());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->LoadAsset<TextAsset>("a/text")->text(), "hello");
  b->Unload(true);

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint64_t offset;
  };
  auto truncated = bytes;
  truncated.resize(bytes.size() / 2);
  auto flipped = bytes;
  // Leaves the first eight bytes alone and changes every seventh one after them, spreading the
  // damage over the whole buffer.
  for (size_t i = 8; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  auto badId = bytes;
  badId[8] = 'Z';  // the file identifier follows the size prefix and the root offset
  // Every case must fail with an error or give a bundle that can be used. The last one starts 10
  // bytes behind the end of the file.
  const std::vector<Case> cases = {{"wrong offset", bytes, 3}, {"truncated", truncated, 0},
                                   {"scrambled", flipped, 0},  {"foreign identifier", badId, 0},
                                   {"empty", {}, 0},           {"offset past the end", bytes, bytes.size() + 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied per case, since all of them use the same path and an earlier error would otherwise
    // count for a later one.
    log().Clear();
    WriteBytes(root_ / "bad", {}, c.file);
    auto bad = AssetBundle::LoadFromFile((root_ / "bad").string(), c.offset);
    if (bad) {  // scrambling may leave a valid buffer; it must then still be usable
      // What this returns is left open; it just has to return. The unload after it frees the path
      // for the next case.
      bad->LoadAsset("a/text");
      bad->Unload(true);
      continue;
    }
    EXPECT_TRUE(
        log().Contains(LogLevel::Error, "Failed to read data for the AssetBundle '" + (root_ / "bad").string() + "'."));
  }
  // A file that is not there gets a message of its own, distinct from one that opens but cannot be
  // read.
  EXPECT_FALSE(AssetBundle::LoadFromFile((root_ / "missing").string()));
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Unable to open archive file: " + (root_ / "missing").string()));
}

TEST_F(AssetBundleTest, UnloadKeepsOrDestroysLoadedObjects) {
  WriteBytes(root_ / "b", {}, SmallBundle("shared"));
  const std::string path = (root_ / "b").string();
  auto first = AssetBundle::LoadFromFile(path);
  ASSERT_TRUE(first);
  EXPECT_FALSE(AssetBundle::LoadFromFile(path)) << "a second open of the same bundle is refused";
  EXPECT_TRUE(log().Contains(
      LogLevel::Error, "The AssetBundle '" + path +
                           "' can't be loaded because another AssetBundle with the same files is already loaded."));
  auto kept = first->LoadAsset<TextAsset>("a/text");
  // False closes the bundle but leaves its objects alive: kept can still be read, while the closed
  // bundle loads nothing more.
  first->Unload(false);
  EXPECT_FALSE(first->isLoaded());
  EXPECT_FALSE(kept->IsDestroyed());
  EXPECT_EQ(kept->text(), "hello");
  EXPECT_FALSE(first->LoadAsset("a/text"));

  // The same path opens again, because the first bundle was closed in between.
  auto second = AssetBundle::LoadFromFile(path);
  ASSERT_TRUE(second);
  auto fresh = second->LoadAsset<TextAsset>("a/text");
  EXPECT_NE(fresh, kept) << "a reopened bundle makes new objects";
  // fresh still owns the memory after the unload, so a plain pointer would not show the change.
  // The handle reads as null once the object is destroyed.
  ObjPtr<TextAsset> handle(fresh);
  EXPECT_EQ(AssetBundle::GetAllLoadedAssetBundles().size(), 1u);
  second->Unload(true);
  EXPECT_FALSE(handle);
  EXPECT_TRUE(AssetBundle::GetAllLoadedAssetBundles().empty());

  // Single objects: assets unload, scene objects refuse.
  auto third = AssetBundle::LoadFromFile(path);
  auto single = third->LoadAsset<TextAsset>("a/text");
  // Destroys this one asset while its bundle stays open; a scene object given to the same call is
  // left alive and an error is logged.
  UnloadAsset(single.get());
  EXPECT_TRUE(single->IsDestroyed());
  auto go = GameObject::Create("live");
  UnloadAsset(go.get());
  EXPECT_FALSE(go->IsDestroyed());
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Error, "UnloadAsset may only be used on individual assets"));
}

// Routes "<name>!/x" locations to real files and records the order the worker asks for them;
// the first resolution can be held to keep the worker busy while requests queue up.
struct GatedResolver {
  // Guards open and order, which the worker and the main thread both touch.
  std::mutex m;
  std::condition_variable cv;
  // Once set it stays set, so a later request for "gate" passes without waiting.
  bool open = false;
  std::vector<std::string> order;
  std::filesystem::path dir;
  BundleLocationResolver Make() {
    // The resolver captures this, so the struct has to outlive every open that may still ask it.
    return [this](const std::string& loc) -> std::optional<BundleFileLocation> {
      const std::string name = loc.substr(0, loc.find("!/"));
      std::unique_lock lock(m);
      // Noted before the wait, so Seen() turning from 0 to 1 tells the test that the worker has
      // arrived.
      order.push_back(name);
      // Waiting gives up the lock. That lets the main thread call Seen() and Open(), and resolve
      // the forced open, while the worker is held here.
      if (name == "gate") cv.wait(lock, [&] { return open; });
      return BundleFileLocation{(dir / name).string(), 0};
    };
  }
  void Open() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  size_t Seen() {
    std::lock_guard lock(m);
    return order.size();
  }
};

TEST_F(AssetBundleTest, AsyncOpensRunByPriorityAndCanBeForced) {
  GatedResolver gate;
  gate.dir = root_.path();
  // Every file gets its own bundle name, since all five are open at once and two of the same
  // bundle would be refused.
  for (const char* n : {"gate", "low", "mid", "high", "forced"}) WriteBytes(root_ / n, {}, SmallBundle(n, n));
  // Must be set before the first request, as the "!/x" locations mean nothing without it.
  SetBundleLocationResolver(gate.Make());

  auto g = AssetBundle::LoadFromFileAsync("gate!/x", 0, 0);
  while (gate.Seen() == 0) std::this_thread::yield();  // the worker is now held inside "gate"
  auto low = AssetBundle::LoadFromFileAsync("low!/x", 0, 0);
  auto mid = AssetBundle::LoadFromFileAsync("mid!/x", 0, 1);
  auto high = AssetBundle::LoadFromFileAsync("high!/x", 0, 2);
  auto forced = AssetBundle::LoadFromFileAsync("forced!/x", 0, 0);
  // Queued with 0, it now stands above high with 2 and mid with 1. The order must follow the
  // priority at the time of picking, not at the time of the request.
  low->set_priority(9);  // raised while queued: runs first
  EXPECT_FALSE(forced->isDone());
  auto fb = forced->assetBundle();  // runs here, on the main thread, while the worker is held
  ASSERT_TRUE(fb);
  EXPECT_TRUE(forced->isDone());
  EXPECT_FLOAT_EQ(forced->progress(), 1.0f);
  // Forcing one open must not drain the queue: low has the highest priority and is still waiting.
  EXPECT_FALSE(low->isDone());
  gate.Open();
  // Wait rather than ask for results: asking would force a queued open onto this thread.
  for (auto* r : {&g, &low, &mid, &high})
    while (!(*r)->isDone()) std::this_thread::yield();
  for (auto* r : {&g, &low, &mid, &high}) ASSERT_TRUE((*r)->assetBundle());
  // Read without the lock, which is fine once all five opens have ended. The gate came first,
  // forced was resolved on the main thread during the hold, and then the worker took 9, 2 and 1.
  EXPECT_EQ(gate.order, (std::vector<std::string>{"gate", "forced", "low", "high", "mid"}));
  EXPECT_EQ(high->assetBundle()->LoadAsset<TextAsset>("a/text")->text(), "high");
  // The resolver names a file that does not exist, so the result is null.
  EXPECT_FALSE(AssetBundle::LoadFromFileAsync("nothing!/x")->assetBundle());
}

// The owner of an open learns of its end from the hook, wherever the open ran: on the worker,
// or on the thread that forced it. A missing file is reported to the owner instead of the log.
TEST_F(AssetBundleTest, AsyncOpenHooksRunOnceWhereTheOpenEnded) {
  WriteBytes(root_ / "b", {}, SmallBundle("hooked"));
  // Hooks may run on the worker, so the calls are noted under a mutex, each with its thread.
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> calls;
  } seen;
  auto open = [&](const std::string& file, const std::string& tag, bool quiet) {
    BundleOpenOptions options;
    options.quietIfMissing = quiet;
    // The tag is captured by value, because the hook may run after this lambda has returned.
    options.onDone = [&seen, tag] {
      std::lock_guard lock(seen.mutex);
      seen.calls.emplace_back(tag, std::this_thread::get_id());
    };
    return AssetBundle::LoadFromFileAsync((root_ / file).string(), 0, std::move(options));
  };
  auto worker = open("b", "worker", false);
  // Polls isDone without asking for the bundle. Asking could force the open onto this thread, and
  // the check for the worker's thread id would fail.
  ASSERT_TRUE(test::WaitUntil([&] { return worker->isDone(); }));
  ASSERT_TRUE(worker->assetBundle());
  worker->assetBundle()->Unload(false);
  auto missing = open("missing", "missing", true);
  EXPECT_FALSE(missing->assetBundle()) << "asking forces it, here or by the worker";
  EXPECT_TRUE(missing->fileMissing());
  EXPECT_FALSE(worker->fileMissing());
  auto loud = open("missing", "loud", false);
  EXPECT_FALSE(loud->assetBundle());
  // The flag is for owners who asked for quiet. This one finds a null bundle and the error in the
  // log.
  EXPECT_FALSE(loud->fileMissing()) << "not asked to leave it to the caller";
  // A result may be visible before its hook has run, so the test waits until all three calls are
  // in.
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard lock(seen.mutex);
    return seen.calls.size() == 3;
  }));
  std::lock_guard lock(seen.mutex);
  // Only the first call has a known place and thread: it was waited for before the others were
  // requested. The other two may have run on either thread.
  EXPECT_EQ(seen.calls[0].first, "worker");
  EXPECT_NE(seen.calls[0].second, std::this_thread::get_id()) << "the worker ran it";
  EXPECT_EQ(log().Count(LogLevel::Error), 1u) << "only the loud open logs its missing file";
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Unable to open archive file: " + (root_ / "missing").string()));
}

TEST_F(AssetBundleTest, AsyncAssetLoads) {
  AssetBundleBuilder builder("pics");
  builder.AddTexture("img", MakePng(8, 8, 0xFF0000FF));
  builder.AddTextAsset("txt", Bytes("t"));
  WriteBytes(root_ / "pics", {}, builder.Finish());
  auto bundle = AssetBundle::LoadFromFileAsync((root_ / "pics").string())->assetBundle();
  ASSERT_TRUE(bundle);
  auto img = bundle->LoadAssetAsync("img", AssetType::Of<Texture2D>(), 5);
  // The name exists but holds a text. The request must still finish, with null, and not stay
  // pending.
  auto wrongType = bundle->LoadAssetAsync("txt", AssetType::Of<Texture2D>());
  ASSERT_TRUE(TickUntil([&] { return img->isDone() && wrongType->isDone(); }));
  ASSERT_TRUE(img->asset());
  EXPECT_EQ(static_cast<Texture2D*>(img->asset().get())->width(), 8);
  // Both ways of loading go through the same one object per name.
  EXPECT_EQ(img->asset(), bundle->LoadAsset("img")) << "async and sync loads share the object";
  EXPECT_FALSE(wrongType->asset());
  bundle->Unload(true);
  auto late = bundle->LoadAssetAsync("txt");
  // No frame has run since the request: on a closed bundle it is done at once, with no asset.
  EXPECT_TRUE(late->isDone());
  EXPECT_FALSE(late->asset());
}

}  // namespace
}  // namespace vexa::engine
