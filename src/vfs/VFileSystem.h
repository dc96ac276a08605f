// The virtual file system: one path space over the inner package (read-only, in the app
// archive) and the outer package (a writable folder in the persistent data folder). A virtual
// path is relative with "/" separators; on every read the outer copy wins.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Stream.h"
#include "vfs/OuterPackageFileChecker.h"

namespace vexa::vfs {

enum class FileMode : int32_t { CreateNew = 1, Create = 2, Open = 3, OpenOrCreate = 4, Truncate = 5, Append = 6 };
enum class FileAccess : int32_t { Read = 1, Write = 2, ReadWrite = 3 };
// Text encodings for reads; a byte-order mark in the file takes precedence.
enum class TextEncoding : int32_t { UTF8 = 0, Unicode = 1, BigEndianUnicode = 2 };

class VFileSystem {
 public:
  static constexpr const char* kFileMoveRecorderName = "FileMoveRecorder.bytes";

  // Read-only opens of a file missing from the outer package come from the inner package; every
  // other open is of the outer file (its folder is created). Throws ArgumentException
  // "'fileMode' and 'fileAccess' do not cooperate." for a creating mode with read access.
  static core::StreamPtr OpenFile(const std::string& virtualPath, FileMode fileMode, FileAccess fileAccess);
  // None (after the inner package's error line) when the file is in neither package.
  static std::optional<std::vector<uint8_t>> ReadAllBytes(const std::string& virtualPath);
  // Throw FileNotFoundException when the file is in neither package.
  static std::string ReadAllText(const std::string& virtualPath, TextEncoding encoding = TextEncoding::UTF8);
  static std::vector<std::string> ReadAllLines(const std::string& virtualPath,
                                               TextEncoding encoding = TextEncoding::UTF8);
  // The outer location when the outer file exists or the inner package lacks the file, else the inner one.
  static std::string GetRealPath(const std::string& virtualPath);
  static bool Exists(const std::string& virtualPath);
  static bool ExistsFile(const std::string& virtualPath);
  static bool ExistsDirectory(const std::string& virtualPath);
  // Replaces the file at its real path with UTF-8 text (no byte-order mark), written beside and
  // renamed into place.
  static void WriteAllText(const std::string& virtualPath, const std::string& content);
  static void CreateDirectory(const std::string& virtualPath);
  static void CreateParentDirectory(const std::string& virtualPath);
  static std::string GetAssetsFolderRealPath(const std::string& virtualPath);
  // The part of a full path after "<data path>/"; throws ArgumentException when it has none.
  static std::string GetInnerVirtualPath(const std::string& fullPath);

  static std::string GetVexaSettingPath(const std::string& fileName) { return "VexaSetting/" + fileName; }
  static std::string GetBuildinSettingPath(const std::string& fileName) {
    return "VexaSetting/BuildinSetting/" + fileName;
  }
  static std::string GetEditorSettingPath(const std::string& fileName) {
    return "VexaSetting/EditorSetting/" + fileName;
  }
  static std::string GetInApkSettingPath(const std::string& fileName) { return "VexaSetting/Resources/" + fileName; }
  static std::string GetRealVexaSettingPath(const std::string& fileName);

  // Deferred moves of real paths, for files in use that cannot be replaced now.
  static std::string GetFileMoveRecorderPath();
  static void MoveFileOnNextLanch(const std::string& src, const std::string& dest);
  // Performs the recorded moves (start-up only). A move that fails is logged and stays recorded
  // for the next launch; the others are done.
  static void MoveFile();

  static bool IsObbBuild();
  static void CheckOuterPackageFile(std::function<void(const OuterPackageFileCheckResult&)> onFinish,
                                    OuterPackageFileCheckType checkType);
};

}  // namespace vexa::vfs
