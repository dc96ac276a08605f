// Script mistakes against the bound types read as errors a person can act on: the script's
// file and line, the type and member, and the form the member expects.
#include <gtest/gtest.h>

#include "lua/LuaBinder.h"
#include "lua/bind/LuaState.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

// Runs short faulty scripts against the bound types and compares the whole error text, so a change
// of wording, line number or suggestion shows up as a failure. SetUp binds the types into one Lua
// state per test; ErrorOfFile loads a chunk under a fixed file name, runs it and turns the
// exception into a string. Chunks run in the same test share that state, so a global set by one is
// visible to the next, while locals end with their chunk.
class ScriptErrors : public RuntimeFixture {
 protected:
  void SetUp() override {
    // The engine runtime comes up first, then the types are bound, so that scripts can create
    // objects as soon as a test starts.
    RuntimeFixture::SetUp();
    lua::LuaBinder::Bind(state.L());
  }
  // The error the script raises when run as the file town/build.lua ("" when none).
  std::string ErrorOfFile(const std::string& code) {
    try {
      // The leading @ tells Lua that the chunk name is a file name, so messages begin with
      // town/build.lua and a line number. Loading sits inside the try as well, so a syntax error
      // comes back as text just like a runtime one.
      lua::bind::LoadChunk(state.L(), code, "@town/build.lua");
      lua::bind::PCall(state.L(), 0, 0);
    } catch (const lua::bind::LuaException& e) {
      return e.LuaMessage();
    }
    return "";
  }
  lua::bind::LuaState state;
};

// Expected forms show how a member is called: a colon for methods on an object, a dot for static
// operations and properties. Argument numbers leave out self, so go:SetActive(true, 1) counts as 2
// arguments. Calling go.SetActive(true) with a dot makes true the self value, which is why that
// case complains of a bad self and not of argument #1.
TEST_F(ScriptErrors, NameTheFileLineTypeMemberAndExpectedForm) {
  struct Case {
    const char* what;
    const char* code;  // runs after `local go = GameObject.New("house")` on line 1
    const char* error;
  };
  // A suggestion appears for a near miss, even one of case alone as with Transform, and is left
  // out when no name is close, as with Explode.
  const Case cases[] = {
      {"a missing method, with the near name", "go:SetActiv(true)",
       "town/build.lua:2: GameObject has no member 'SetActiv' (did you mean 'SetActive'?)"},
      {"a member missing whatever the case", "local t = go.Transform",
       "town/build.lua:2: GameObject has no member 'Transform' (did you mean 'transform'?)"},
      {"a missing member far from every name", "go:Explode()", "town/build.lua:2: GameObject has no member 'Explode'"},
      {"a missing static operation", "local v = Vector3.Crossx(Vector3.zero, Vector3.up)",
       "town/build.lua:2: Vector3 has no member 'Crossx' (did you mean 'Cross'?)"},
      {"a wrong argument type", "go:SetActive('yes')",
       "town/build.lua:2: bad argument #1 to 'GameObject:SetActive' (boolean expected, got string); expected "
       "GameObject:SetActive(boolean)"},
      {"an argument too many", "go:SetActive(true, 1)",
       "town/build.lua:2: 'GameObject:SetActive': 1 argument expected, got 2; expected GameObject:SetActive(boolean)"},
      {"an argument too few", "local d = Vector3.Distance(Vector3.zero)",
       "town/build.lua:2: bad argument #2 to 'Vector3.Distance' (Vector3 expected, got no value); expected "
       "Vector3.Distance(Vector3, Vector3): number"},
      {"no overload fits", "local g = GameObject.New(1, 2)",
       "town/build.lua:2: 'GameObject.New': no overload takes (number, number); expected GameObject.New(): GameObject "
       "| GameObject.New(string): GameObject"},
      {"a method called with a dot", "go.SetActive(true)",
       "town/build.lua:2: calling 'GameObject:SetActive' on bad self (GameObject expected, got boolean); expected "
       "GameObject:SetActive(boolean)"},
      {"a bad value for a property", "go.layer = 'ground'",
       "town/build.lua:2: bad value for 'GameObject.layer' (number expected, got string); expected GameObject.layer: "
       "integer"},
      {"a bad value for a static property", "Application.targetFrameRate = {}",
       "town/build.lua:2: bad value for 'Application.targetFrameRate' (number expected, got table); expected "
       "Application.targetFrameRate: integer"},
      {"a read-only property written", "go.transform = nil",
       "town/build.lua:2: 'transform' is not a writable member of GameObject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOfFile(std::string("local go = GameObject.New('house')\n") + c.code), c.error);
  }
}

TEST_F(ScriptErrors, NameTheMemberOfADestroyedObject) {
  // ruin is a global on purpose: the next two chunks use it after this one has ended.
  ASSERT_EQ(ErrorOfFile("ruin = GameObject.New('ruin'); Object.Destroy(ruin)"), "");
  // Lets the engine carry out the destruction before the scripts touch the object again.
  Tick();
  EXPECT_EQ(
      ErrorOfFile("\nruin:SetActive(true)"),
      "town/build.lua:2: calling 'GameObject:SetActive' on bad self (the GameObject has been destroyed); expected "
      "GameObject:SetActive(boolean)");
  // The property is named after Object, the type that declares it, although the value is a
  // GameObject.
  EXPECT_EQ(ErrorOfFile("local n = ruin.name"),
            "town/build.lua:1: using 'Object.name' on bad self (the GameObject has been destroyed); expected "
            "Object.name: string");
}

TEST_F(ScriptErrors, ReachTheLineInsideFunctionsAndNameEnumerations) {
  // Raised inside a script function: the line is the one in that function.
  EXPECT_EQ(ErrorOfFile("local go = GameObject.New('a')\n"
                        "local function build()\n"
                        "  local door = go.transform:GetChild('first')\n"
                        "end\n"
                        "build()"),
            "town/build.lua:3: bad argument #1 to 'Transform:GetChild' (number expected, got string); expected "
            "Transform:GetChild(integer): Transform");
  // Enumerations nested in a type are named by their full path.
  EXPECT_EQ(ErrorOfFile("local d = UIScroller.ScrollDirection.Vertical\nd = UIScroller.ScrollDirection.Verticl"),
            "town/build.lua:2: UIScroller.ScrollDirection has no member 'Verticl' (did you mean 'Vertical'?)");
  // An enumeration that is not nested in another type goes by its bare name.
  EXPECT_EQ(ErrorOfFile("local m = LoadSceneMode.Additve"),
            "town/build.lua:1: LoadSceneMode has no member 'Additve' (did you mean 'Additive'?)");
  // What scripts add to a type's table stays theirs and is found again.
  EXPECT_EQ(ErrorOfFile("function GameObject.Named(n) return GameObject.New(n) end\n"
                        "assert(GameObject.Named('x').name == 'x')"),
            "");
}

}  // namespace
}  // namespace vexa::test
