// The description the registrar records while binding: kinds, script-facing types, the JSON of
// `vexa lua --api` and the editor annotations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LuaTestSupport.h"
#include "lua/LuaBinder.h"
#include "lua/bind/Api.h"
#include "support/RuntimeFixture.h"

namespace vexa::test {
namespace {

// Bound below with Sand listed first, while the description is expected to give Grass first: the
// list is not simply kept as written.
enum class Ground : int32_t { Grass = 1, Sand = 4 };

// Supplies one member for each signature shape the description has to translate. The tests here
// look at the signatures, not at what the bodies compute.
struct Plot {
  int32_t seed = 0;
  std::string name;
  const std::string& Name() const { return name; }
  // The vector parameter becomes string[], the enumeration its qualified script name Plot.Ground,
  // and the optional result string?.
  static std::optional<std::string> Find(const std::vector<std::string>& names, Ground g) {
    return names.empty() ? std::nullopt : std::optional<std::string>(names[0] + std::to_string(int(g)));
  }
  // A const reference stays a parameter, while the two non-const references are outputs: a script
  // passes one string and gets three results.
  [[gnu::noinline]] static bool Split(const std::string& s, int32_t& first, std::string& rest) {
    if (s.empty()) return false;
    first = s[0];
    rest = s.substr(1);
    return true;
  }
  static void Each(std::function<bool(int32_t, const std::string&)> fn) { fn(1, "one"); }
  static std::vector<std::shared_ptr<Plot>> All() { return {std::make_shared<Plot>()}; }
};

class ApiDescription : public RuntimeFixture {
 protected:
  // Binds the engine's types first and Plot after them, so that the tests can look up both in one
  // description.
  void SetUp() override {
    RuntimeFixture::SetUp();
    lua::LuaBinder::Bind(state.L());
    lua::bind::Registrar reg(state.L());
    reg.Class<Plot>("Plot")
        .Constructor<>()
        .Field<&Plot::seed>("seed")
        .Property<&Plot::Name>("name")
        .Static<&Plot::Find>("Find")
        .Static<&Plot::Split>("Split")
        .Static<&Plot::Each>("Each")
        .Static<&Plot::All>("All")
        .Enum<Ground>("Ground", {{"Sand", Ground::Sand}, {"Grass", Ground::Grass}});
  }
  // An unknown name gives null, which the caller can test. The "types" key itself must exist,
  // since a const lookup does not create it.
  static nlohmann::json Type(const nlohmann::json& api, const std::string& name) {
    for (const auto& t : api["types"])
      if (t["name"] == name) return t;
    return nullptr;
  }
  // Expects a type that was found: indexing a null value by key throws, so a missing type fails
  // the test here and not with a misleading comparison.
  static nlohmann::json Member(const nlohmann::json& type, const std::string& name) {
    for (const auto& m : type["members"])
      if (m["name"] == name) return m;
    return nullptr;
  }
  lua::bind::LuaState state;
};

TEST_F(ApiDescription, RecordsKindsAndScriptTypesFromTheCppSignatures) {
  // Parsing the exported text also proves that it is well-formed JSON.
  const auto api = nlohmann::json::parse(lua::bind::ApiRegistry::Instance().ToJson());
  const auto plot = Type(api, "Plot");
  ASSERT_FALSE(plot.is_null());
  EXPECT_EQ(plot["kind"], "record");
  using J = nlohmann::json;
  struct Case {
    const char* member;
    J want;
  };
  // Whole objects are compared, so a surplus or missing key fails as well as a wrong value; the
  // order of keys does not matter.
  const Case cases[] = {
      {"New", J::parse(R"({"name":"New","kind":"constructor","overloads":[{"params":[],"results":["Plot"]}]})")},
      {"seed", J::parse(R"({"name":"seed","kind":"field","type":"integer","writable":true})")},
      {"name", J::parse(R"({"name":"name","kind":"property","type":"string","writable":false})")},
      {"Find", J::parse(R"({"name":"Find","kind":"function",
                            "overloads":[{"params":["string[]","Plot.Ground"],"results":["string?"]}]})")},
      // Output parameters are results after the function's own.
      {"Split", J::parse(R"({"name":"Split","kind":"function",
                             "overloads":[{"params":["string"],"results":["boolean","integer","string"]}]})")},
      {"Each", J::parse(R"({"name":"Each","kind":"function",
                            "overloads":[{"params":["fun(p1: integer, p2: string): boolean"],"results":[]}]})")},
      {"All", J::parse(R"({"name":"All","kind":"function","overloads":[{"params":[],"results":["Plot[]"]}]})")},
  };
  for (const Case& c : cases) EXPECT_EQ(Member(plot, c.member), c.want) << c.member;
  // Constructors first, then functions, fields, properties; enumeration values by value.
  std::vector<std::string> order;
  for (const auto& m : plot["members"]) order.push_back(m["name"]);
  // The functions were bound as Find, Split, Each, All and come out by name. `name` precedes
  // `seed` although `seed` was bound first.
  EXPECT_EQ(order, (std::vector<std::string>{"New", "All", "Each", "Find", "Split", "name", "seed"}));
  EXPECT_EQ(Type(api, "Plot.Ground"),
            J::parse(R"({"name":"Plot.Ground","kind":"enum","members":[{"name":"Grass","kind":"value","value":1},
                                                                 {"name":"Sand","kind":"value","value":4}]})"));

  // The engine's own bindings: a base, overloads, a read-only static property, a hand-written function.
  const auto go = Type(api, "GameObject");
  // From here on the types come from LuaBinder::Bind, so renaming or rebinding an engine member
  // can fail this test.
  EXPECT_EQ(go["kind"], "object");
  EXPECT_EQ(go["base"], "Object");
  EXPECT_EQ(Member(go, "New")["overloads"].size(), 2u);
  // The object a method is called on is not listed among its parameters.
  EXPECT_EQ(Member(go, "SetActive")["overloads"][0]["params"], J::parse(R"(["boolean"])"));
  EXPECT_EQ(Member(Type(api, "Application"), "platform")["writable"], false);
  EXPECT_EQ(Member(Type(api, "Debug"), "Log")["overloads"][0]["variadic"], true);
  EXPECT_EQ(Member(Type(api, "Vector3"), "__add")["kind"], "operator");
}

TEST_F(ApiDescription, AnnotationsAreAChunkThatLoadsAndDescribesEveryMember) {
  const std::string luals = lua::bind::ApiRegistry::Instance().ToLuaLs();
  // The multi-line entries also pin the order of neighbouring lines: the tags must stand directly
  // above their function. A method is written with a colon, the constructor with a dot.
  for (const char* line :
       {"---@class GameObject: Object\n", "---@field seed integer\n", "---@enum Plot.Ground\n",
        "---@param p1 boolean\nfunction GameObject:SetActive(p1) end\n",
        "---@return GameObject\n---@overload fun(p1: string): GameObject\nfunction GameObject.New() end\n",
        "---@param ... any\nfunction Debug.Log(...) end\n", "---@operator add(Vector3): Vector3\n"})
    EXPECT_NE(luals.find(line), std::string::npos) << line;
  // A plain Lua state without the bindings runs it: every table and function is defined.
  lua::bind::LuaState plain;
  // Running the text proves that it is valid Lua. The leading = in the chunk name makes Lua show
  // the name as it stands in messages.
  plain.DoString(luals, "=vexa.lua");
  // Two type names and the number 4 joined into one string, so one comparison covers a method, an
  // enumeration table and a value.
  EXPECT_EQ(Eval(plain, "return type(GameObject.SetActive) .. type(Plot.Ground) .. Plot.Ground.Sand"),
            "functiontable4");
}

}  // namespace
}  // namespace vexa::test
