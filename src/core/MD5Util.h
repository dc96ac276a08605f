// MD5 of a whole file, as 32 lowercase hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace vexa::core {

class MD5Util {
 public:
  // Any failure throws vexa::Exception "GetMD5HashFromFile() fail, error:" + the cause.
  static std::string GetMD5FromFile(const std::string& filePath);
  // The same digest of bytes in memory.
  static std::string GetMD5FromBytes(std::string_view bytes);
};

}  // namespace vexa::core
