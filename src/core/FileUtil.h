// Whole-file text helpers. Writes go beside the destination and are renamed into place.
#pragma once

#include <string>
#include <string_view>

namespace vexa::core {

class FileUtil {
 public:
  // The file's whole text (a UTF-8 byte-order mark is dropped). Throws FileNotFoundException
  // or IOException.
  static std::string LoadFileText(const std::string& filename);
  // Replaces the file with content; throws IOException.
  static void SaveFileText(std::string_view content, const std::string& filename);
  // Deletes the file if it exists.
  static void DeleteFile(const std::string& filename);
  // Creates the folder holding filepath if missing. True when it exists afterwards or the path
  // has no folder part; refused access logs "EnsureFolder failed with
  // UnauthorizedAccessException" and gives false; other failures throw IOException.
  static bool EnsureFolder(const std::string& filepath);
};

}  // namespace vexa::core
