/*
 * Checks the small helpers the rest of the code builds on: joining paths and URIs, file access,
 * hashing and encryption, disk space, time and JSON parsing, and scene utilities. Pure functions
 * are tested directly, while those that touch files, the log, the clock or scene objects use the
 * runtime fixture and its temporary folders. Expected results are mostly exact strings, so log
 * lines and exception messages count as part of the behaviour. The disk space hooks are static,
 * and the test that replaces them puts the defaults back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "core/DiskUtils.h"
#include "core/EncryptUtil.h"
#include "core/FileUtil.h"
#include "core/JsonUtilityExtension.h"
#include "core/MD5Util.h"
#include "core/PathUtil.h"
#include "core/TimeUtil.h"
#include "core/UriUtil.h"
#include "core/Utility.h"
#include "engine/Files.h"
#include "engine/Material.h"
#include "engine/RectTransform.h"
#include "support/RuntimeFixture.h"

namespace vexa::core {
namespace {

namespace fs = std::filesystem;
using engine::LogLevel;

class UtilitiesTest : public test::RuntimeFixture {};

TEST(PathJoiningTest, UrisAndPaths) {
  // Empty parts are skipped, each joint gets exactly one slash, and backslashes count as slashes.
  // The trailing separator of the last part is kept, so "c\\" ends as "c/".
  EXPECT_EQ(UriUtil::CombineUri("a/", "/b", "", "c\\"), "a/b/c/");
  // Doubled slashes are collapsed where parts meet, but the "//" after the scheme stays.
  EXPECT_EQ(UriUtil::CombineUri("", "http://host//", "\\\\dir\\", "file.zip"), "http://host/dir/file.zip");
  EXPECT_EQ(UriUtil::CombineUri("http://host/"), "http://host/");
  EXPECT_EQ(UriUtil::CombineUri("", ""), "");
  EXPECT_EQ(UriUtil::CombineUri("a", "//"), "a/");

  // Each backslash is replaced one for one, so a doubled separator stays doubled; nothing is
  // collapsed here.
  EXPECT_EQ(PathUtil::FormatPathSeparator("a\\b/c\\\\d"), "a/b/c//d");
  EXPECT_EQ(PathUtil::CombinePath("root", "sub\\dir", "", "file.txt"), "root/sub/dir/file.txt");
  EXPECT_EQ(PathUtil::CombinePath("root/", "file"), "root/file");
  EXPECT_EQ(PathUtil::CombinePath("root\\", "file"), "root/file");
  // An absolute part discards what came before it, unlike CombineUri, which joins "/b" to "a/".
  EXPECT_EQ(PathUtil::CombinePath("root", "/abs", "x"), "/abs/x");
}

TEST_F(UtilitiesTest, FileTextRoundTripDeleteAndEnsureFolder) {
  const std::string file = (root() / "deep/er/file.txt").string();
  // The argument is the path of a file: its parent folders are created, but the file itself is
  // not.
  ASSERT_TRUE(FileUtil::EnsureFolder(file));
  EXPECT_TRUE(fs::is_directory(root() / "deep/er"));
  // A bare file name has no folder to create, which counts as success.
  EXPECT_TRUE(FileUtil::EnsureFolder("no-folder-part.txt"));

  FileUtil::SaveFileText("first", file);
  FileUtil::SaveFileText("h\xC3\xA9llo", file);
  // The second save replaced the first text instead of appending to it.
  EXPECT_EQ(FileUtil::LoadFileText(file), "h\xC3\xA9llo");
  test::WriteFile(file, "\xEF\xBB\xBFwith bom");
  // The three bytes of the byte order mark are not part of the returned text.
  EXPECT_EQ(FileUtil::LoadFileText(file), "with bom");
  FileUtil::DeleteFile(file);
  EXPECT_FALSE(fs::exists(file));
  // Deleting a file that is already gone does nothing, while loading it throws.
  EXPECT_NO_THROW(FileUtil::DeleteFile(file));
  EXPECT_THROW(FileUtil::LoadFileText(file), vexa::FileNotFoundException);

  // A file where a folder should be is an I/O error, not a refusal.
  test::WriteFile(root() / "plain", "x");
  EXPECT_THROW(FileUtil::EnsureFolder((root() / "plain/sub/file").string()), vexa::IOException);
  EXPECT_EQ(log().Count(LogLevel::Error), 0u);

  // Refused access is reported by the result and one error line.
  std::string refused;
  // Permission bits do not hold back root, so the folder without write permission only works for
  // other users. Mode 0500 lets the owner list and enter the folder but create nothing in it.
  if (::geteuid() != 0) {
    fs::create_directories(root() / "locked");
    ::chmod((root() / "locked").c_str(), 0500);
    refused = (root() / "locked/sub/file").string();
  } else {
    refused = "/sys/vexa-refused-folder/file";  // even root may not create folders there
  }
  EXPECT_FALSE(FileUtil::EnsureFolder(refused));
  // No error was logged up to the check above, so this single line comes from the refused call.
  EXPECT_EQ(log().Lines(LogLevel::Error),
            std::vector<std::string>{"EnsureFolder failed with UnauthorizedAccessException"});
}

TEST_F(UtilitiesTest, Md5OfFiles) {
  const auto path = root() / "fox.txt";
  test::WriteFile(path, "The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(MD5Util::GetMD5FromFile(path.string()), "9e107d9d372bb6826bd81d3542a419d6");
  test::WriteFile(path, "");
  EXPECT_EQ(MD5Util::GetMD5FromFile(path.string()), "d41d8cd98f00b204e9800998ecf8427e");

  // Several read buffers' worth, not a multiple of the buffer size.
  std::string big(3 * (1 << 20) + 12345, '\0');
  // The multiplier spreads the index over the bits so that the data is not uniform; a buffer that
  // was skipped or hashed twice would change the digest.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::WriteFile(path, big);
  // Hashing the file piece by piece must equal hashing the same bytes in one go.
  EXPECT_EQ(MD5Util::GetMD5FromFile(path.string()), MD5Util::GetMD5FromBytes(big));

  try {
    // The missing file surfaces as a general exception whose message wraps the original text, so
    // callers that look for a file-not-found type will not see one here.
    MD5Util::GetMD5FromFile((root() / "missing.bin").string());
    FAIL();
  } catch (const vexa::Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "GetMD5HashFromFile() fail, error:Could not find file '" + (root() / "missing.bin").string() + "'.");
  }
}

TEST(EncryptUtilTest, MatchesAes256EcbWithTheBlankPaddedKey) {
  // Reference values from `openssl enc -aes-256-ecb` with the key padded by blanks to 32 bytes.
  EXPECT_EQ(EncryptUtil::AesEncrypt("hello, vexa", "vexa-test-key"), "f9HuMt3HQVUlL580Tcp8pA==");
  EXPECT_EQ(EncryptUtil::AesEncrypt("", "vexa-test-key"), "SBD6HBrF1Rnsbycbx2OsTA==");
  // A key of multi-byte characters: blanks fill its UTF-8 form up to 32 bytes.
  EXPECT_EQ(EncryptUtil::AesEncrypt("hi", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"), "Ftq+2uertCrw0NcpUZ9LEA==");

  EXPECT_EQ(EncryptUtil::AesDecrypt("f9HuMt3HQVUlL580Tcp8pA==", "vexa-test-key"), "hello, vexa");
  // More than a thousand bytes ending in a three-byte character, so the round trip covers many
  // blocks and text that is not plain ASCII.
  const std::string text = std::string(1000, 'x') + "{\"ResVersion\":\"1.2.3\"} \xE4\xB8\xAD";
  const std::string longKey = "0123456789abcdef0123456789abcdef-ignored-tail";
  EXPECT_EQ(EncryptUtil::AesDecrypt(EncryptUtil::AesEncrypt(text, longKey), longKey), text);
  // Just the first 32 bytes of a longer key count, so the full key and its 32-byte prefix give the
  // same result.
  EXPECT_EQ(EncryptUtil::AesEncrypt("x", longKey), EncryptUtil::AesEncrypt("x", longKey.substr(0, 32)));
}

TEST(EncryptUtilTest, BadInputRaisesClearErrors) {
  // The cases are a length that is not a multiple of four, a character outside the alphabet, too
  // much padding, padding at the start or in the middle, and bytes that are not ASCII.
  for (const char* bad : {"abc", "ab$d", "a===", "=abc", "ab=c", "ab==cd==", "\xff\xfe\xfd\xfc"})
    EXPECT_THROW(EncryptUtil::AesDecrypt(bad, "k"), vexa::FormatException) << bad;
  // Line breaks after the text are ignored, so they do not count towards the multiple of four.
  EXPECT_EQ(EncryptUtil::FromBase64("aGk=\r\n"), "hi");
  EXPECT_EQ(EncryptUtil::FromBase64("aA=="), "h");
  EXPECT_EQ(EncryptUtil::ToBase64("hi"), "aGk=");
  // Whole Base64 but not whole blocks, or blocks whose padding does not check out.
  EXPECT_THROW(EncryptUtil::AesDecrypt("aGk=", "k"), vexa::CryptographicException);
  // Empty text is valid Base64 for zero bytes, but the decryption needs at least one block to hold
  // the padding.
  EXPECT_THROW(EncryptUtil::AesDecrypt("", "k"), vexa::CryptographicException);
  try {
    // The text and its length are fine, so the wrong key shows up in the padding. This text and
    // key are a pair for which that check fails.
    EncryptUtil::AesDecrypt("f9HuMt3HQVUlL580Tcp8pA==", "another-key");
    FAIL() << "decrypted with the wrong key";
  } catch (const vexa::CryptographicException& e) {
    EXPECT_STREQ(e.what(), "Padding is invalid and cannot be removed.");
  }
}

TEST_F(UtilitiesTest, DiskSpaceAndDiskFullErrors) {
  DiskUtils::SetAvailableSpacePlugin([](bool external) { return external ? 3000 : 7; });
  // The plugin answers in megabytes. The LL matters: 3000 * 1024 * 1024 is 3,145,728,000, which
  // does not fit into 32 bits.
  EXPECT_EQ(DiskUtils::CheckAvailableSpaceBytes(true), 3000LL * 1024 * 1024);
  EXPECT_EQ(DiskUtils::CheckAvailableSpaceBytes(false), 7LL * 1024 * 1024);
  // An exception from the plugin reaches the caller unchanged. The return type is spelled out
  // because a lambda that just throws would otherwise return void.
  DiskUtils::SetAvailableSpacePlugin([](bool) -> int32_t { throw vexa::IOException("plugin down"); });
  EXPECT_THROW(DiskUtils::CheckAvailableSpaceBytes(true), vexa::IOException);

  // The default query measures the persistent folder (external) or the app archive's folder
  // (internal) and rounds down to whole megabytes.
  DiskUtils::SetAvailableSpacePlugin({});
  std::vector<std::string> asked;
  DiskUtils::SetFreeSpaceQuery([&asked](const std::string& folder) -> int64_t {
    asked.push_back(folder);
    // The first answer is one byte short of a further megabyte and the second one byte above
    // three, so both must round down: to 5 * 1024 MB and to 3 MB.
    return asked.size() == 1 ? 5LL * 1024 * 1024 * 1024 + 1048575 : 3 * 1048576 + 1;
  });
  EXPECT_EQ(DiskUtils::CheckAvailableSpaceBytes(true), 5LL * 1024 * 1024 * 1024);
  EXPECT_EQ(DiskUtils::CheckAvailableSpaceBytes(false), 3 * 1048576);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], persistentPath().string());
  const std::string dataPath = rt().config().dataPath;
  // The archive is a file, so the folder asked about is its path up to the last slash.
  EXPECT_EQ(asked[1], dataPath.substr(0, dataPath.rfind('/')));
  // A negative answer means the query failed and becomes an exception, not a size.
  DiskUtils::SetFreeSpaceQuery([](const std::string&) -> int64_t { return -1; });
  EXPECT_THROW(DiskUtils::CheckAvailableSpaceBytes(true), vexa::IOException);
  // An empty function restores the real query. This also keeps the fake, which outlives the test's
  // locals, from being used later.
  DiskUtils::SetFreeSpaceQuery({});
  EXPECT_GT(DiskUtils::CheckAvailableSpaceBytes(true), 0);

  struct Case {
    int32_t code;
    bool full;
  };
  // The casts are needed because the two hexadecimal values exceed the range of int32_t, and
  // braces do not allow such a narrowing. A generic I/O error and a refused access must not count
  // as a full disk.
  for (const Case& c : {Case{ENOSPC, true}, Case{EDQUOT, true}, Case{static_cast<int32_t>(0x80070027), true},
                        Case{static_cast<int32_t>(0x80070070), true}, Case{EACCES, false},
                        Case{vexa::IOException::kGenericIOError, false}})
    EXPECT_EQ(DiskUtils::IsHardDiskFull(vexa::IOException("write failed", c.code)), c.full) << c.code;
  // File system errors are judged by their error code. The last check shows that the message text
  // alone, even "no space", is not enough.
  EXPECT_TRUE(
      DiskUtils::IsHardDiskFull(fs::filesystem_error("copy", std::make_error_code(std::errc::no_space_on_device))));
  EXPECT_FALSE(DiskUtils::IsHardDiskFull(fs::filesystem_error("copy", std::make_error_code(std::errc::io_error))));
  EXPECT_FALSE(DiskUtils::IsHardDiskFull(std::runtime_error("no space")));
}

TEST(TimeUtilTest, AcceptedFormsAndFallback) {
  struct Case {
    const char* text;
    const char* expected;  // formatted, UTC
  };
  // Offsets are converted to UTC: 08:09:10 at +08:00 becomes 00:09:10, and at -0130 it becomes
  // 09:39:10. Surrounding blanks and a missing time or seconds are accepted. Impossible dates,
  // hour 24, mixed separators and trailing text all fall back to the minimum value, year 1,
  // without an exception.
  const Case cases[] = {
      {"2024-03-05 08:09:10", "2024-03-05 08:09:10"},
      {"2024/03/05 08:09:10", "2024-03-05 08:09:10"},
      {"2024/3/5 8:09:10", "2024-03-05 08:09:10"},
      {"2024-03-05T08:09:10", "2024-03-05 08:09:10"},
      {"2024-03-05T08:09:10.123456Z", "2024-03-05 08:09:10"},
      {"2024-03-05T08:09:10+08:00", "2024-03-05 00:09:10"},
      {"2024-03-05T08:09:10-0130", "2024-03-05 09:39:10"},
      {"2024-03-05T08:09", "2024-03-05 08:09:00"},
      {"  2024-02-29  ", "2024-02-29 00:00:00"},
      {"Tue, 05 Mar 2024 08:09:10 GMT", "2024-03-05 08:09:10"},
      {"", "0001-01-01 00:00:00"},
      {"not a date", "0001-01-01 00:00:00"},
      {"2023-02-29 00:00:00", "0001-01-01 00:00:00"},
      {"2024-13-01 00:00:00", "0001-01-01 00:00:00"},
      {"2024-01-01 24:00:00", "0001-01-01 00:00:00"},
      {"2024-01-01 10:00:00 trailing", "0001-01-01 00:00:00"},
      {"2024-01/01", "0001-01-01 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeUtil::Format(TimeUtil::ParseTimeStr(c.text)), c.expected) << c.text;
  EXPECT_EQ(TimeUtil::ParseTimeStr("garbage"), TimeUtil::MinValue());
  // Format drops fractions of a second, but the parsed value keeps them: .5 makes a difference of
  // 500 ms.
  EXPECT_EQ(TimeUtil::ParseTimeStr("2024-03-05T08:09:10.5Z") - TimeUtil::ParseTimeStr("2024-03-05 08:09:10"),
            std::chrono::milliseconds(500));
  // The separator style has no influence on the value, so times from different sources can be
  // compared.
  EXPECT_LT(TimeUtil::ParseTimeStr("2024-03-05 08:09:10"), TimeUtil::ParseTimeStr("2024/03/05 08:09:11"));
}

struct AppEntry {
  std::string appId;
  std::string url;
};
// The JSON library finds this function by argument-dependent lookup, so it has to stay in the
// namespace of AppEntry. A missing key gives an empty string instead of an error.
void from_json(const nlohmann::json& j, AppEntry& e) {
  e.appId = j.value("appId", "");
  e.url = j.value("url", "");
}

TEST(JsonUtilityExtensionTest, ReadsArraysOfValuesAndRecords) {
  EXPECT_EQ(JsonUtilityExtension::FromJsonArray<std::string>(R"(["a.txt", "b/c.json"])"),
            (std::vector<std::string>{"a.txt", "b/c.json"}));
  EXPECT_TRUE(JsonUtilityExtension::FromJsonArray<std::string>("[]").empty());
  // A JSON null is read as an empty list, whereas empty text is an error, as the cases below show.
  EXPECT_TRUE(JsonUtilityExtension::FromJsonArray<std::string>("null").empty());
  const auto entries = JsonUtilityExtension::FromJsonArray<AppEntry>(R"([{"appId":"x","url":"u"},{"url":"v"}])");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].appId, "x");
  EXPECT_EQ(entries[1].appId, "");
  EXPECT_EQ(entries[1].url, "v");
  // Elements of the wrong type, broken JSON, no text and an object in place of an array all end in
  // the same exception type.
  for (const char* bad : {"[1, 2]", "[\"a\",", "", "{}"})
    EXPECT_THROW(JsonUtilityExtension::FromJsonArray<std::string>(bad), vexa::ArgumentException) << bad;
}

TEST_F(UtilitiesTest, TransformSearchIsDepthFirstFromTheParent) {
  auto a = engine::GameObject::Create("a");
  auto b = engine::GameObject::Create("b");
  auto target1 = engine::GameObject::Create("target");
  auto c = engine::GameObject::Create("c");
  auto target2 = engine::GameObject::Create("target");
  b->transform()->SetParent(a->transform());
  target1->transform()->SetParent(b->transform());  // depth 2 under the first child
  c->transform()->SetParent(a->transform());
  target2->transform()->SetParent(c->transform());
  // The search starts with the given transform itself, not with its children.
  EXPECT_EQ(Utility::GetTransformInChildren(a->transform(), "a"), a->transform());
  // Both targets lie at depth 2. The branch under b is searched completely before c, so target1 is
  // found first.
  EXPECT_EQ(Utility::GetTransformInChildren(a->transform(), "target"), target1->transform());
  EXPECT_EQ(Utility::GetTransformInChildren(c->transform(), "target"), target2->transform());
  EXPECT_EQ(Utility::GetTransformInChildren(a->transform(), "missing"), nullptr);
  EXPECT_EQ(Utility::GetTransformInChildren(a->transform(), ""), nullptr);
  EXPECT_EQ(Utility::GetTransformInChildren(nullptr, "a"), nullptr);

  engine::ObjPtr<engine::GameObject> handle(b);
  EXPECT_FALSE(Utility::IsSceneObjectNull(b.get()));
  engine::Destroy(b.get());
  // b still holds the object, so the pointer can be passed on, yet a destroyed object counts as
  // null.
  EXPECT_TRUE(Utility::IsSceneObjectNull(b.get()));
  // Destroying b takes its children along, so target1 is gone as well.
  EXPECT_TRUE(Utility::IsTransformNull(target1->transform()));
  EXPECT_TRUE(Utility::IsObjectNull(handle));
  EXPECT_TRUE(Utility::IsObjectNull(nullptr));
  // With the branch under b destroyed, the same search now reaches the target under c.
  EXPECT_EQ(Utility::GetTransformInChildren(a->transform(), "target"), target2->transform());
  EXPECT_EQ(Utility::Object2String(a.get()), "a (GameObject)");
  EXPECT_EQ(Utility::Object2String(nullptr), "");
}

TEST_F(UtilitiesTest, RendererMaterialLists) {
  auto go = engine::GameObject::Create("body");
  auto* smr = go->AddComponent<engine::SkinnedMeshRenderer>();
  auto skin = std::make_shared<engine::Material>("skin");
  auto outline = std::make_shared<engine::Material>("outline_red");
  auto glow = std::make_shared<engine::Material>("glow");
  smr->set_materials({skin});
  EXPECT_EQ(Utility::AddMaterialsToEnd(smr, {outline, glow}), smr);
  EXPECT_EQ(smr->sharedMaterials, (std::vector<engine::MaterialPtr>{skin, outline, glow}));

  // Asking for more materials than there are logs an error and removes nothing, instead of
  // emptying the list.
  Utility::RemoveMaterialsInEnd(smr, 5);
  EXPECT_EQ(log().Lines(LogLevel::Error),
            std::vector<std::string>{"removeLength:5 out of the number of smr materials:3"});
  EXPECT_EQ(smr->sharedMaterials.size(), 3u);
  Utility::RemoveMaterialsInEnd(smr, 2);
  EXPECT_EQ(smr->sharedMaterials, (std::vector<engine::MaterialPtr>{skin}));

  smr->sharedMaterials = {glow, outline, glow, skin};
  Utility::RemoveMaterial(smr, glow);  // the last occurrence
  // The glow at index 2 is removed and the one at index 0 stays, so the search runs from the end.
  EXPECT_EQ(smr->sharedMaterials, (std::vector<engine::MaterialPtr>{glow, outline, skin}));
  // Each listed material removes one occurrence. The second glow finds none left and is ignored.
  Utility::RemoveMaterials(smr, {skin, glow, glow});
  EXPECT_EQ(smr->sharedMaterials, (std::vector<engine::MaterialPtr>{outline}));
  // Part of a name is enough: "red" finds "outline_red".
  EXPECT_EQ(Utility::GetMaterialByName(smr, "red"), outline);
  EXPECT_EQ(Utility::GetMaterialByName(smr, "blue"), nullptr);

  clock().Advance(2.5);
  // The suffix is the current time, which the clock has just moved to 2.5. It is returned and also
  // appended to the material's name.
  EXPECT_EQ(Utility::SetMaterialUniqueName(glow.get()), "2.5");
  EXPECT_EQ(glow->name(), "glow2.5");
}

TEST_F(UtilitiesTest, CornersLayersColoursAndRegex) {
  auto ui = engine::CreateUIObject("panel");
  auto* rect = dynamic_cast<engine::RectTransform*>(ui->transform());
  rect->sizeDelta = {200, 100};
  rect->localPosition = {10, 20, 0};
  const auto corners = Utility::GetWorldCorners(rect);
  ASSERT_TRUE(corners);
  // The rectangle is centred on its position: x runs from 10 - 100 = -90 to 110 and y from 20 - 50
  // = -30 to 70. Indices 0 and 2 are opposite corners.
  EXPECT_EQ((*corners)[0], glm::vec3(-90, -30, 0));
  EXPECT_EQ((*corners)[2], glm::vec3(110, 70, 0));
  EXPECT_FALSE(Utility::GetWorldCorners(nullptr));

  // -65569 is the complement of 65568 = 65536 + 32, a mask with every bit set except 5 and 16.
  EXPECT_EQ(Utility::GetAllLayerExcludeUI(), -65569);
  EXPECT_EQ(Utility::EnumToNum(LogLevel::Exception), 3);

  // Each channel becomes two lowercase digits, padded with a zero: 10 gives "0a" and 128 gives
  // "80".
  EXPECT_EQ(Utility::RGBAToColorHx16(255, 0, 10, 128), "ff000a80");
  int32_t r = 0, g = 0, b = 0, a = 0;
  Utility::ColorHx16ToRGBA("ff000a80", r, g, b, a);
  EXPECT_EQ(std::vector<int32_t>({r, g, b, a}), std::vector<int32_t>({255, 0, 10, 128}));
  // Six digits carry no alpha, so it is set to 255 and the 128 from the call before does not
  // linger. Upper and lower case may be mixed.
  Utility::ColorHx16ToRGBA("0A0b0C", r, g, b, a);
  EXPECT_EQ(std::vector<int32_t>({r, g, b, a}), std::vector<int32_t>({10, 11, 12, 255}));
  // Too few digits and invalid digits raise different exception types.
  EXPECT_THROW(Utility::ColorHx16ToRGBA("fff", r, g, b, a), vexa::ArgumentOutOfRangeException);
  EXPECT_THROW(Utility::ColorHx16ToRGBA("ff00zz", r, g, b, a), vexa::FormatException);
  // In this direction bad input does not throw: the result is empty and a single error line names
  // the values.
  EXPECT_EQ(Utility::RGBAToColorHx16(256, 0, -1, 3), "");
  EXPECT_EQ(log().Lines(LogLevel::Error),
            std::vector<std::string>{"Only accept numbers between 0 - 255, r:256,g:0,b:-1,3"});

  // The pattern may match anywhere in the text, so the last three digits suffice; anchors are
  // needed to tie it to the start or end.
  EXPECT_TRUE(Utility::Regex_IsMatch("player_042", "\\d{3}$"));
  EXPECT_FALSE(Utility::Regex_IsMatch("player", "^\\d"));
  EXPECT_THROW(Utility::Regex_IsMatch("x", "(unclosed"), vexa::ArgumentException);
}

TEST_F(UtilitiesTest, PersistentFilesStayInsideTheirFolder) {
  // Reading a file that does not exist gives empty text, not an exception.
  EXPECT_EQ(Utility::FileReadAllText("settings.txt"), "");
  Utility::FileWriteAllText("settings.txt", "volume=3");
  // Writing creates the missing subfolder.
  Utility::FileWriteAllText("sub/inner.txt", "x");
  EXPECT_EQ(test::ReadFile(persistentPath() / "settings.txt"), "volume=3");
  EXPECT_EQ(Utility::FileReadAllText("settings.txt"), "volume=3");
  // A ".." is allowed as long as the resolved path stays inside the folder.
  EXPECT_EQ(Utility::FileReadAllText("sub/../sub/inner.txt"), "x");
  // "sub/../../escape.txt" resolves to one level above the folder although it starts inside it.
  // Absolute and empty names are refused too, for writing as well as for reading.
  for (const char* bad : {"../escape.txt", "sub/../../escape.txt", "/etc/passwd", ""}) {
    EXPECT_THROW(Utility::FileWriteAllText(bad, "x"), vexa::ArgumentException) << bad;
    EXPECT_THROW(Utility::FileReadAllText(bad), vexa::ArgumentException) << bad;
  }
  // The name is checked before anything is written, so the refused calls leave no file behind.
  EXPECT_FALSE(fs::exists(root() / "escape.txt"));
}

}  // namespace
}  // namespace vexa::core
