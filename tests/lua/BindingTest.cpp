// The binding layer: conversions, overloads, out-parameters, ownership, handles and errors.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "engine/Assets.h"
#include "engine/GameObject.h"
#include "engine/Material.h"
#include "engine/Prefs.h"
#include "lua/LuaBinder.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

// `alive` goes up in the constructor and down in the destructor, which lets the tests see when the
// last owner lets go. The implicit copy constructor does not count, so records are meant to be
// shared, not copied.
struct Record {
  static inline int alive = 0;
  explicit Record(int v) : value(v) { ++alive; }
  ~Record() { --alive; }
  int value;
  std::string label = "none";
  int Twice() const { return value * 2; }
  const std::string& Label() const { return label; }
  void SetLabel(std::string l) { label = std::move(l); }
};

enum class Color : int32_t { Red = 1, Green = 2 };

// Static functions that each exercise a conversion between Lua and C++. `stored` and `keep` hold
// what a script handed over beyond the call, so TearDown has to clear them.
struct Api {
  static double Add(double a, double b) { return a + b; }
  // Bound with the next two functions under the single name Describe; the number and types of the
  // arguments decide which one runs.
  static std::string Describe(int32_t n) { return "int " + std::to_string(n); }
  static std::string DescribeText(const std::string& s) { return "text " + s; }
  static std::string DescribePair(int32_t a, int32_t b) { return "pair " + std::to_string(a + b); }
  // Kept out of line: inlined into the binding wrapper, GCC takes the argument tuple for
  // uninitialised (-Wmaybe-uninitialized).
  [[gnu::noinline]] static bool Split(const std::string& s, int32_t& first, std::string& rest) {
    // An empty string returns early and leaves both outputs as the caller set them.
    if (s.empty()) return false;
    // The output is the character's code: "abc" gives 97, with "bc" as the rest.
    first = s[0];
    rest = s.substr(1);
    return true;
  }
  // Bytes travel as a Lua string with its length, so an embedded zero survives: "a\0b" comes back
  // as "b\0a".
  static std::vector<uint8_t> Reverse(const std::vector<uint8_t>& bytes) { return {bytes.rbegin(), bytes.rend()}; }
  static void Throw(const std::string& param) { throw vexa::ArgumentNullException(param); }
  static int32_t ColorValue(Color c) { return static_cast<int32_t>(c) * 10; }
  static inline std::function<int32_t(int32_t)> stored;
  static void Store(std::function<int32_t(int32_t)> f) { stored = std::move(f); }
  // Calling it while `stored` is empty throws std::bad_function_call, so a script must call Store
  // first.
  static int32_t CallStored(int32_t v) { return stored(v); }
  static std::shared_ptr<Record> keep;
  static void Keep(std::shared_ptr<Record> r) { keep = std::move(r); }
  static std::optional<std::string> Maybe(bool yes) { return yes ? std::optional<std::string>("yes") : std::nullopt; }
  static std::vector<std::string> Words() { return {"a", "b", "c"}; }
  static size_t Count(const std::vector<std::string>& v) { return v.size(); }
};
std::shared_ptr<Record> Api::keep;

// A chain of shared records: Square inherits Shape inherits Named. Square's first base is not
// bound, so its Shape part sits at an offset and only a real upcast finds it.
struct Named {
  std::string name = "unnamed";
  virtual ~Named() = default;
  const std::string& Name() const { return name; }
  void SetName(std::string n) { name = std::move(n); }
};
struct Shape : Named {
  virtual double Area() const { return 0; }
  // Area() is a virtual call, so a Square reports its own area here. The cast drops any fraction:
  // side 4 gives "area 16".
  std::string Describe() const { return name + " of area " + std::to_string(static_cast<int>(Area())); }
};
struct Padding {
  virtual ~Padding() = default;
  // Distinct numbers make a wrong base address visible: Last() gives 9 only if it reads from the
  // real Padding part.
  int64_t unused[3] = {7, 8, 9};
  int64_t Last() const { return unused[2]; }
};
struct Square : Padding, Shape {
  explicit Square(double s) : side(s) {}
  double side;
  double Area() const override { return side * side; }
};
struct Shapes {
  // Holds a record through its base type. It is static, so it outlives a test unless TearDown
  // clears it.
  static inline std::shared_ptr<Shape> kept;
  static void Keep(std::shared_ptr<Shape> s) { kept = std::move(s); }
  static std::shared_ptr<Shape> Kept() { return kept; }
  // Takes a raw pointer, so nil from a script can arrive as null and is answered with "nothing".
  static std::string NameOf(const Named* n) { return n ? n->Name() : "nothing"; }
  // Bound together with KindShape under one name. Both take one shared record, so only the class
  // of the argument can decide between them.
  static std::string Kind(std::shared_ptr<Record>) { return "record"; }
  static std::string KindShape(std::shared_ptr<Shape>) { return "shape"; }
};

// Free functions taking the object as first parameter serve as getter and setter of the `value`
// property, in place of member functions.
int RecordValue(Record* r) {
  return r->value;
}
void SetRecordValue(Record* r, int v) {
  r->value = v;
}

// Gives each test a Lua state with the engine's types and the Api table bound. Run expects a chunk
// to succeed and Error returns the message of one that should fail.
class Binding : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    lua::LuaBinder::Bind(state.L());
    lua::bind::Registrar reg(state.L());
    // From Nested on, the chain describes Record and no longer Api, so the constructor, method and
    // properties that follow belong to Api.Record.
    reg.Class<Api>("Api")
        .Static<&Api::Add>("Add")
        .Static<&Api::Describe, &Api::DescribeText, &Api::DescribePair>("Describe")
        .Static<&Api::Split>("Split")
        .Static<&Api::Reverse>("Reverse")
        .Static<&Api::Throw>("Throw")
        .Static<&Api::ColorValue>("ColorValue")
        .Static<&Api::Store>("Store")
        .Static<&Api::CallStored>("CallStored")
        .Static<&Api::Keep>("Keep")
        .Static<&Api::Maybe>("Maybe")
        .Static<&Api::Words>("Words")
        .Static<&Api::Count>("Count")
        .Enum<Color>("Color", {{"Red", Color::Red}, {"Green", Color::Green}})
        .Nested<Record>("Record")
        .Constructor<int>()
        .Method<&Record::Twice>("Twice")
        .Property<&Record::Label, &Record::SetLabel>("label")
        .Property<&RecordValue, &SetRecordValue>("value");
  }
  // Called by the tests that need the inheritance chain. Classes are bound from the base down, so
  // that each Base names a class that is already bound.
  void BindShapes() {
    lua::bind::Registrar reg(state.L());
    reg.Class<Named>("Named").Property<&Named::Name, &Named::SetName>("name");
    reg.Class<Shape>("Shape").Base<Named>().Method<&Shape::Area>("Area").Method<&Shape::Describe>("Describe");
    // Last is declared by Padding, which is not bound: it still reaches the Square's Padding part.
    reg.Class<Square>("Square").Base<Shape>().Constructor<double>().Field<&Square::side>("side").Method<&Square::Last>(
        "Last");
    reg.Class<Shapes>("Shapes")
        .Static<&Shapes::Keep>("Keep")
        .Static<&Shapes::Kept>("Kept")
        .Static<&Shapes::NameOf>("NameOf")
        .Static<&Shapes::Kind, &Shapes::KindShape>("Kind");
  }
  // The statics are emptied while the Lua state still exists. `stored` can refer to a Lua
  // function, and releasing it has to reach that state, which is destroyed with the fixture, after
  // TearDown.
  void TearDown() override {
    Shapes::kept.reset();
    Api::stored = nullptr;
    Api::keep.reset();
    RuntimeFixture::TearDown();
  }
  // An empty message means success. Comparing the text instead of a flag puts the Lua error into
  // the failure output, and the trace adds the chunk.
  void Run(const std::string& code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ErrorOf(state, code), "");
  }
  std::string Error(const std::string& code) { return ErrorOf(state, code); }
  lua::bind::LuaState state;
};

TEST_F(Binding, ConvertsArgumentsResultsAndOverloads) {
  // Covers whole and fractional numbers for a double, overloads by type and by count, output
  // parameters as extra results, nil for an empty optional, tables for vectors, and properties
  // that read and write the same record as its methods.
  Run(R"lua(
    assert(Api.Add(2, 3.5) == 5.5)
    assert(Api.Describe(4) == "int 4" and Api.Describe("x") == "text x" and Api.Describe(1, 2) == "pair 3")
    local ok, first, rest = Api.Split("abc")
    assert(ok == true and first == 97 and rest == "bc")
    assert(Api.Reverse("a\0b") == "b\0a")
    assert(Api.Color.Green == 2 and Api.ColorValue(Api.Color.Red) == 10)
    assert(Api.Maybe(true) == "yes" and Api.Maybe(false) == nil)
    local w = Api.Words()
    assert(#w == 3 and w[3] == "c" and Api.Count({"x", "y"}) == 2)
    local r = Api.Record.New(21)
    assert(r:Twice() == 42 and r.value == 21 and r.label == "none")
    r.label = "town"; r.value = 5
    assert(r.label == "town" and r:Twice() == 10)
  )lua");
  // 1.5 is neither cut to an integer nor turned into a string, although Lua could do the latter.
  // The message lists the overloads in the order in which they were bound.
  EXPECT_NE(Error("Api.Describe(1.5)")
                .find("'Api.Describe': no overload takes (number); expected Api.Describe(integer): string | "
                      "Api.Describe(string): string | Api.Describe(integer, integer): string"),
            std::string::npos);
  // With a single signature there is nothing to choose, so the message names the offending
  // argument instead of listing overloads.
  EXPECT_NE(Error("Api.Add('a', 1)").find("bad argument #1 to 'Api.Add' (number expected, got string)"),
            std::string::npos);
  // Called with a dot, the method receives no object at all; the next check passes a number in its
  // place. Both must be refused before the C++ method runs.
  EXPECT_NE(Error("Api.Record.New(1).Twice()")
                .find("calling 'Api.Record:Twice' on bad self (Record expected, got no value); expected "
                      "Api.Record:Twice(): integer"),
            std::string::npos);
  EXPECT_NE(Error("local r = Api.Record.New(1); r.Twice(5)").find("Record expected, got number"), std::string::npos);
  EXPECT_NE(Error("Api.Record.New(1).nope = 1").find("'nope' is not a writable member of Api.Record"),
            std::string::npos);
  // The number in first place is accepted as a string, so the first element refused is the table
  // at index 3.
  EXPECT_NE(Error("Api.Count({1, 'x', {}})").find("bad element #3"), std::string::npos);
}

TEST_F(Binding, CppExceptionsBecomeLuaErrorsWithTheirType) {
  // pcall catches the exception inside Lua first, then error with level 0 raises it again without
  // adding a position to the text.
  const std::string err = Error("local ok, e = pcall(Api.Throw, 'virtualPath'); error(e, 0)");
  EXPECT_NE(err.find("ArgumentNullException: Value cannot be null. (Parameter 'virtualPath')"), std::string::npos)
      << err;
  // The process goes on and the state stays usable.
  Run("assert(Api.Add(1, 1) == 2)");
}

TEST_F(Binding, CallbacksAreReferencedUntilReleased) {
  // The function has no name in the script, so after this chunk the reference held by `stored` is
  // what keeps it alive.
  Run("Api.Store(function(v) return v * 3 end)");
  EXPECT_EQ(Api::CallStored(5), 15);
  // The second pass can free what finalizers run by the first one let go of.
  Run("collectgarbage(); collectgarbage()");
  EXPECT_EQ(Api::CallStored(2), 6);  // still referenced from C++

  // Releasing the callable releases the function.
  Run("weak = setmetatable({}, {__mode = 'v'}); local f = function() return 0 end; weak[1] = f; Api.Store(f)");
  Run("collectgarbage(); collectgarbage(); assert(weak[1] ~= nil)");
  // Dropping the std::function gives up the reference into Lua. The weak table does not keep its
  // value, so the entry disappears at the next collection.
  Api::stored = nullptr;
  Run("collectgarbage(); collectgarbage(); assert(weak[1] == nil)");

  // A script error inside a callback reaches C++ as LuaException with a traceback.
  Run("Api.Store(function(v) error('bad ' .. v) end)");
  // `stored` still holds the failing function from the line above. Called directly from C++ there
  // is no Lua caller to take the error, so it arrives as an exception.
  try {
    Api::CallStored(7);
    FAIL() << "expected a LuaException";
  } catch (const lua::bind::LuaException& e) {
    EXPECT_NE(e.LuaMessage().find("bad 7"), std::string::npos);
    EXPECT_NE(e.Traceback().find("stack traceback:"), std::string::npos);
  }
  // Called back through Lua, the error surfaces as a Lua error again.
  EXPECT_NE(Error("Api.CallStored(8)").find("bad 8"), std::string::npos);
}

TEST_F(Binding, SharedRecordsLiveWhileEitherSideHoldsThem) {
  // The counter is static and shared by the whole program, so it is set to a known value before
  // any record is made here.
  Record::alive = 0;
  Run("local r = Api.Record.New(1); r = nil; collectgarbage(); collectgarbage()");
  EXPECT_EQ(Record::alive, 0);
  // The script's handle is collected, but the record stays because `keep` shares its ownership.
  Run("keep = Api.Record.New(2); Api.Keep(keep); keep = nil; collectgarbage(); collectgarbage()");
  EXPECT_EQ(Record::alive, 1);
  ASSERT_TRUE(Api::keep);
  EXPECT_EQ(Api::keep->value, 2);
  // With the Lua handle already gone this was the last owner, so the record is destroyed at once,
  // without a collection.
  Api::keep.reset();
  EXPECT_EQ(Record::alive, 0);
  // The same record pushed twice is the same Lua value.
  Run("local r = Api.Record.New(3); Api.Keep(r)");
  lua::bind::Stack<std::shared_ptr<Record>>::Push(state.L(), Api::keep);
  lua::bind::Stack<std::shared_ptr<Record>>::Push(state.L(), Api::keep);
  // lua_rawequal ignores metamethods, so it proves that both pushes gave the same userdata and not
  // merely equal ones. The pop restores the stack.
  EXPECT_TRUE(lua_rawequal(state.L(), -1, -2));
  lua_pop(state.L(), 2);
}

TEST_F(Binding, SharedRecordsInheritTheirBoundBases) {
  BindShapes();
  // The two nines have different sources: Area() is 3 * 3, while Last() is the third number in
  // Padding. After `side` becomes 4, Describe gives 16 through the virtual call. At the end `kept`
  // is the remaining owner.
  Run(R"lua(
    local sq = Square.New(3)
    -- Members of every base, through the derived record; virtual calls reach the override.
    assert(sq.name == "unnamed" and sq.side == 3 and sq:Area() == 9 and sq:Last() == 9)
    sq.name = "yard"; sq.side = 4
    assert(sq.name == "yard" and sq:Describe() == "yard of area 16")
    -- A derived record is accepted wherever a base is, also in overload choice.
    assert(Shapes.NameOf(sq) == "yard" and Shapes.NameOf(nil) == "nothing")
    assert(Shapes.Kind(sq) == "shape" and Shapes.Kind(Api.Record.New(1)) == "record")
    Shapes.Keep(sq)
    sq = nil
    collectgarbage(); collectgarbage()
  )lua");
  // C++ holds the record through its base: still alive, the same object.
  ASSERT_TRUE(Shapes::kept);
  // 4 * 4, the side last set by the script, computed by Square's override through a Shape pointer.
  EXPECT_EQ(Shapes::kept->Area(), 16);
  EXPECT_NE(dynamic_cast<Square*>(Shapes::kept.get()), nullptr);
  // Handed back through its base, the record is still the script's Square, the same handle.
  Run("local s = Shapes.Kept(); assert(s:Area() == 16 and s.name == 'yard' and s.side == 4)");
  // An unrelated record is no base; a base does not gain the members of its derived classes.
  EXPECT_NE(Error("Shapes.NameOf(Api.Record.New(1))").find("Named expected, got Record"), std::string::npos);
  // This object really is a Shape, so its handle has no `side`, unlike the Square handed out by
  // the same function before.
  Shapes::kept = std::make_shared<Shape>();
  EXPECT_NE(Error("Shapes.Kept().side = 1").find("'side' is not a writable member of Shape"), std::string::npos);
}

// One object, one handle, of its most derived bound class: whether C++ first hands it out
// through a base or as itself, scripts see the same userdata with every member.
TEST_F(Binding, ARecordSeenThroughABaseFirstKeepsOneHandleOfItsOwnClass) {
  BindShapes();
  // Shared with `kept` and with both handles pushed below, so one object is seen through two
  // pointer types.
  auto square = std::make_shared<Square>(5);
  Shapes::kept = square;
  // The pointer to the Shape part differs from the pointer to the Square, since Padding comes
  // first. Handles matched by the raw address alone would become two.
  lua::bind::Stack<std::shared_ptr<Shape>>::Push(state.L(), square);
  lua_setglobal(state.L(), "asShape");
  lua::bind::Stack<std::shared_ptr<Square>>::Push(state.L(), square);
  lua_setglobal(state.L(), "asSquare");
  Run("assert(rawequal(asShape, asSquare) and rawequal(asShape, Shapes.Kept()))");
  // Members of Square work on the handle that was first pushed as a Shape: `side` is 5, the area
  // 25, and 9 comes from Padding.
  Run("assert(asShape.side == 5 and asShape:Last() == 9 and asShape:Area() == 25)");
}

TEST_F(Binding, EngineAssetsShowTheirProperties) {
  auto tex = std::make_shared<engine::Texture2D>(4, 2, "tex");
  auto sprite = std::make_shared<engine::Sprite>("icon", tex, engine::Rect{0, 0, 2, 2});
  auto atlas = std::make_shared<engine::SpriteAtlas>(
      "atlas", tex,
      std::vector<engine::SpriteAtlas::Entry>{{"a", engine::Rect{0, 0, 1, 1}}, {"b", engine::Rect{1, 0, 1, 1}}});
  auto mat = std::make_shared<engine::Material>("m", "Unlit");
  // The zero in the middle shows that the content is passed by length: text cut at the zero would
  // be "hi" and not four bytes.
  auto text = std::make_shared<engine::TextAsset>("t", std::vector<uint8_t>{'h', 'i', 0, '!'});
  lua_State* L = state.L();
  lua::bind::Stack<std::shared_ptr<engine::Texture2D>>::Push(L, tex);
  lua_setglobal(L, "tex");
  lua::bind::Stack<std::shared_ptr<engine::Sprite>>::Push(L, sprite);
  lua_setglobal(L, "sprite");
  lua::bind::Stack<std::shared_ptr<engine::SpriteAtlas>>::Push(L, atlas);
  lua_setglobal(L, "atlas");
  lua::bind::Stack<std::shared_ptr<engine::Material>>::Push(L, mat);
  lua_setglobal(L, "mat");
  lua::bind::Stack<std::shared_ptr<engine::TextAsset>>::Push(L, text);
  lua_setglobal(L, "text");
  // Comparing `sprite.texture` with `tex` checks that the getter leads back to the same handle.
  // GetSprite hands out a copy, marked "(Clone)" in its name.
  Run(R"lua(
    assert(tex.width == 4 and tex.height == 2 and tex.name == "tex")
    assert(sprite.texture == tex and atlas.spriteCount == 2 and atlas:GetSprite("b").name == "b(Clone)")
    assert(mat.shader == "Unlit" and text.bytes == "hi\0!" and text.text == "hi\0!")
  )lua");
}

TEST_F(Binding, EngineObjectHandlesTurnAbsentWhenDestroyed) {
  // The door has no offset of its own, so moving the house to (1, 2, 3) gives the door that world
  // position. Deactivating the house makes the door inactive in the hierarchy, and Find no longer
  // sees it. The globals `go`, `child` and `doorTransform` are kept for the checks after
  // destruction.
  Run(R"lua(
    go = GameObject.New("house")
    child = GameObject.New("door")
    child.transform:SetParent(go.transform)
    assert(go.name == "house" and tostring(go) == "house (GameObject)")
    assert(go.transform.childCount == 1 and go.transform:GetChild(0).gameObject == child)
    assert(child.transform.parent == go.transform and go.transform:Find("door") == child.transform)
    assert(go:GetComponent("Transform") == go.transform and go:GetComponent("Nope") == nil)
    go.tag = "Building"; go.layer = 5
    assert(go:CompareTag("Building") and go.layer == 5)
    go:SetActive(false)
    assert(not go.activeSelf and not child.activeInHierarchy)
    go.transform.localPosition = Vector3.New(1, 2, 3)
    assert(child.transform.position == Vector3.New(1, 2, 3))
    assert(GameObject.Find("door") == nil)
    doorTransform = child.transform
    Object.Destroy(go)
  )lua");
  // Destroy takes effect during a tick, not at the call.
  Tick();
  // The child is destroyed along with its parent. The script's handles remain valid Lua values:
  // tostring gives "null", while reading a member raises an error that names the type.
  Run(R"lua(
    assert(tostring(go) == "null" and tostring(child) == "null")
    local ok, e = pcall(function() return go.name end)
    assert(not ok and e:find("the GameObject has been destroyed"), e)
  )lua");
  // A destroyed object passed as an argument arrives as nothing.
  Run("local t = GameObject.New('t'); t.transform:SetParent(doorTransform); assert(t.transform.parent == nil)");
}

TEST_F(Binding, EngineTypesReadTheRuntime) {
  rt().SetBuildGUID("guid-1");
  // Three ticks before the script runs, so frameCount must be 3.
  Tick(3);
  // (3, 4, 0) has length 5. Scaling is tried with the number on either side, since Lua may find
  // the operator through either operand. A turn of 90 degrees about y takes forward (0, 0, 1) to
  // (1, 0, 0), compared with a tolerance because of rounding.
  Run(R"lua(
    assert(Time.frameCount == 3 and math.abs(Time.deltaTime - 1/60) < 1e-6)
    Time.timeScale = 0.5
    assert(Time.timeScale == 0.5)
    assert(Application.buildGUID == "guid-1" and Application.platform == "Android" and Application.isPlaying)
    assert(Application.internetReachability == NetworkReachability.ReachableViaLocalAreaNetwork)
    Application.targetFrameRate = 30
    PlayerPrefs.SetInt("Audio", 1); PlayerPrefs.SetString("name", "ann")
    assert(PlayerPrefs.GetInt("Audio") == 1 and PlayerPrefs.GetInt("none", 7) == 7)
    assert(PlayerPrefs.HasKey("name") and PlayerPrefs.GetString("name") == "ann")
    local v = Vector3.New(3, 4, 0)
    assert(v.magnitude == 5 and (v * 2).x == 6 and (2 * v).y == 8 and (v + Vector3.one).z == 1)
    assert(tostring(Vector3.up) == "(0.00, 1.00, 0.00)" and Vector3.Dot(v, Vector3.right) == 3)
    local q = Quaternion.Euler(0, 90, 0)
    local r = q * Vector3.forward
    assert(math.abs(r.x - 1) < 1e-5 and math.abs(r.z) < 1e-5)
    Debug.Log("hello", 42, nil); Debug.LogWarning("careful"); Debug.LogError("broken")
  )lua");
  // Reads from C++ what the script set, to show that the bindings write to the runtime itself and
  // not to a copy in Lua.
  EXPECT_EQ(rt().targetFrameRate, 30);
  EXPECT_FLOAT_EQ(engine::Time::timeScale(), 0.5f);
  EXPECT_EQ(engine::Prefs::GetString("name"), "ann");
  // The arguments are joined with spaces, and the trailing nil is printed, not dropped.
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "hello 42 nil"));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Warning, "careful"));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "broken"));
  Run("Application.Quit()");
  // Quit records a request that the runtime can be asked about; the test process runs on.
  EXPECT_TRUE(rt().quitRequested());
}

TEST_F(Binding, UtilityWorksOnBoundSceneObjects) {
  // "ff000a80" splits into ff, 00, 0a and 80, which are 255, 0, 10 and 128. -65569 has every bit
  // set except 32 and 65536. "lo" finds "glow", so part of a name is enough. Asking to remove 5 of
  // 2 materials leaves the list as it was, and a path that climbs out with ".." is refused.
  Run(R"lua(
    local root = GameObject.New("root")
    local a = GameObject.New("a"); a.transform:SetParent(root.transform)
    local b = GameObject.New("target"); b.transform:SetParent(a.transform)
    assert(Utility.GetTransformInChildren(root.transform, "target") == b.transform)
    assert(Utility.GetTransformInChildren(root.transform, "root") == root.transform)
    assert(Utility.GetTransformInChildren(nil, "a") == nil)
    local ok, r, g, bl, al = pcall(Utility.ColorHx16ToRGBA, "ff000a80")
    assert(ok and r == 255 and g == 0 and bl == 10 and al == 128)
    assert(Utility.RGBAToColorHx16(255, 0, 10, 128) == "ff000a80")
    assert(Utility.UI_LAYER == 32 and Utility.GetAllLayerExcludeUI() == -65569)
    local smr = root:AddComponent("SkinnedMeshRenderer")
    local m1, m2 = Material.New("body"), Material.New("glow")
    smr.sharedMaterials = { m1 }
    collectgarbage()
    assert(Utility.AddMaterialsToEnd(smr, { m2 }) == smr and #smr.sharedMaterials == 2)
    assert(Utility.GetMaterialByName(smr, "lo") == m2)
    Utility.RemoveMaterialsInEnd(smr, 5)
    assert(#smr.sharedMaterials == 2)
    Utility.RemoveMaterial(smr, m2)
    assert(#smr.sharedMaterials == 1 and smr.sharedMaterial.name == "body (Instance)")
    assert(Utility.Object2String(root) == "root (GameObject)" and Utility.Object2String(nil) == "")
    assert(Utility.Regex_IsMatch("town-42", "[0-9]+$"))
    Utility.FileWriteAllText("notes.txt", "hi")
    assert(Utility.FileReadAllText("notes.txt") == "hi")
    assert(not pcall(Utility.FileWriteAllText, "../escape.txt", "x"))
    Object.Destroy(a)
    doomed = b
  )lua");
  // Carries out the Destroy of `a`, which takes its child `b` along; `doomed` is the script's
  // remaining handle to that child.
  Tick();
  Run("assert(Utility.IsObjectNull(doomed) and Utility.IsTransformNull(nil))");
  // The oversized removal was logged and not raised, which is why the chunk above could go on.
  EXPECT_TRUE(log().Contains(engine::LogLevel::Error, "removeLength:5 out of the number of smr materials:2"));
}

}  // namespace
}  // namespace vexa::test
