// VFileSystem for scripts, with the streams OpenFile returns and the file check's result.
#include "core/Stream.h"
#include "lua/LuaBinder.h"
#include "vfs/VFileSystem.h"

namespace vexa::lua::bind {
// Declared ahead of BindVFileSystem, since the trait has to be specialised before the class
// binding there uses it.
template <>
struct IsValueType<vfs::OuterPackageFileCheckResult> : std::true_type {};
}  // namespace vexa::lua::bind

namespace vexa::lua {

namespace {

using vfs::VFileSystem;

// Scripts hold streams as shared records; dropping the last reference closes the file.
std::shared_ptr<core::Stream> OpenFile(const std::string& path, vfs::FileMode mode, vfs::FileAccess access) {
  // Ownership of the opened stream passes to the shared pointer. A script that wants the file
  // closed at a known moment calls Close or Dispose, as otherwise it waits for the last reference
  // to go.
  return std::shared_ptr<core::Stream>(VFileSystem::OpenFile(path, mode, access));
}
// A function pointer does not carry default arguments, so the call with a path alone needs its own
// function, which lets VFileSystem fill in the rest.
std::string ReadAllText1(const std::string& path) {
  return VFileSystem::ReadAllText(path);
}
std::vector<std::string> ReadAllLines1(const std::string& path) {
  return VFileSystem::ReadAllLines(path);
}

// 67,108,864 bytes, the most one Read may ask for. It bounds the buffer a single script call can
// allocate; larger files are read in several calls.
constexpr int64_t kMaxRead = 64 * 1024 * 1024;

// Returns up to count bytes as a Lua string, which can hold zero bytes. A result shorter than
// count means the stream gave no more, and an empty one can also come from a count of 0.
std::string StreamRead(core::Stream* s, int64_t count) {
  // Checked before the allocation, because a negative count such as -1 would turn into a huge size
  // when cast to size_t.
  if (count < 0 || count > kMaxRead) throw ArgumentOutOfRangeException("count");
  std::string out(static_cast<size_t>(count), '\0');
  int64_t got = 0;
  while (got < count) {
    // A stream may deliver less than was asked, so the loop continues where it stopped: with count
    // 100 and a first read of 60, the second asks for 40 bytes at offset 60.
    const int64_t n = s->Read(reinterpret_cast<uint8_t*>(out.data()) + got, count - got);
    // Zero or a negative result ends the loop without an exception; bytes already read are kept
    // and returned.
    if (n <= 0) break;
    got += n;
  }
  // Cuts off the zero filler that was never overwritten: 60 bytes read of 100 asked gives a string
  // of length 60.
  out.resize(static_cast<size_t>(got));
  return out;
}
// The length comes from the view and not from a terminator, so embedded zero bytes are written
// too. The bytes go out as they are, with no text conversion.
void StreamWrite(core::Stream* s, std::string_view bytes) {
  s->Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()));
}

}  // namespace

// The enumerations come first so that the values OpenFile takes for its mode and access are
// registered before the function itself.
void BindVFileSystem(bind::Registrar& reg) {
  reg.Enum<vfs::FileMode>("FileMode", {{"CreateNew", vfs::FileMode::CreateNew},
                                       {"Create", vfs::FileMode::Create},
                                       {"Open", vfs::FileMode::Open},
                                       {"OpenOrCreate", vfs::FileMode::OpenOrCreate},
                                       {"Truncate", vfs::FileMode::Truncate},
                                       {"Append", vfs::FileMode::Append}});
  reg.Enum<vfs::FileAccess>(
      "FileAccess",
      {{"Read", vfs::FileAccess::Read}, {"Write", vfs::FileAccess::Write}, {"ReadWrite", vfs::FileAccess::ReadWrite}});
  reg.Enum<vfs::TextEncoding>("TextEncoding", {{"UTF8", vfs::TextEncoding::UTF8},
                                               {"Unicode", vfs::TextEncoding::Unicode},
                                               {"BigEndianUnicode", vfs::TextEncoding::BigEndianUnicode}});
  reg.Enum<core::SeekOrigin>(
      "SeekOrigin",
      {{"Begin", core::SeekOrigin::Begin}, {"Current", core::SeekOrigin::Current}, {"End", core::SeekOrigin::End}});
  reg.Enum<vfs::OuterPackageFileCheckType>("OuterPackageFileCheckType",
                                           {{"All", vfs::OuterPackageFileCheckType::All},
                                            {"FirstPackage", vfs::OuterPackageFileCheckType::FirstPackage},
                                            {"SubPackage", vfs::OuterPackageFileCheckType::SubPackage}});

  // Read and Write take and give Lua strings; the other members are bound as they are.
  using core::Stream;
  // Close and Dispose are two Lua names for the same function. Length and Position have getters
  // only, so a script moves within the stream through Seek.
  reg.Class<Stream>("Stream")
      .Method<&StreamRead>("Read")
      .Method<&StreamWrite>("Write")
      .Method<&Stream::Seek>("Seek")
      .Method<&Stream::Flush>("Flush")
      .Method<&Stream::Dispose>("Dispose")
      .Method<&Stream::Dispose>("Close")
      .Property<&Stream::Length>("Length")
      .Property<&Stream::Position>("Position");

  using Result = vfs::OuterPackageFileCheckResult;
  reg.Class<Result>("OuterPackageFileCheckResult")
      .Field<&Result::FirstPackageCheckFailFile>("FirstPackageCheckFailFile")
      .Field<&Result::FirstPackageMissingFile>("FirstPackageMissingFile")
      .Field<&Result::SubPackageCheckFailFile>("SubPackageCheckFailFile")
      .Field<&Result::SubPackageMissingFile>("SubPackageMissingFile");

  // Where two functions share a name, the one taking only a path is listed first and the full
  // version second. Scripts look the functions up by these exact strings, so their spelling is
  // part of the script interface. IsObbBuild is read as a property, without a call.
  reg.Class<VFileSystem>("VFileSystem")
      .Static<&OpenFile>("OpenFile")
      .Static<&VFileSystem::ReadAllBytes>("ReadAllBytes")
      .Static<&ReadAllLines1, &VFileSystem::ReadAllLines>("ReadAllLines")
      .Static<&ReadAllText1, &VFileSystem::ReadAllText>("ReadAllText")
      .Static<&VFileSystem::GetRealPath>("GetRealPath")
      .Static<&VFileSystem::Exists>("Exists")
      .Static<&VFileSystem::ExistsFile>("ExistsFile")
      .Static<&VFileSystem::ExistsDirectory>("ExistsDirectory")
      .Static<&VFileSystem::WriteAllText>("WriteAllText")
      .Static<&VFileSystem::CreateDirectory>("CreateDirectory")
      .Static<&VFileSystem::CreateParentDirectory>("CreateParentDirectory")
      .Static<&VFileSystem::GetAssetsFolderRealPath>("GetAssetsFolderRealPath")
      .Static<&VFileSystem::GetInnerVirtualPath>("GetInnerVirtualPath")
      .Static<&VFileSystem::GetBuildinSettingPath>("GetBuildinSettingPath")
      .Static<&VFileSystem::GetEditorSettingPath>("GetEditorSettingPath")
      .Static<&VFileSystem::GetInApkSettingPath>("GetInApkSettingPath")
      .Static<&VFileSystem::GetVexaSettingPath>("GetVexaSettingPath")
      .Static<&VFileSystem::GetRealVexaSettingPath>("GetRealVexaSettingPath")
      .Static<&VFileSystem::MoveFileOnNextLanch>("MoveFileOnNextLanch")
      .Static<&VFileSystem::CheckOuterPackageFile>("CheckOuterPackageFile")
      .StaticProperty<&VFileSystem::IsObbBuild>("IsObbBuild");
}

}  // namespace vexa::lua
