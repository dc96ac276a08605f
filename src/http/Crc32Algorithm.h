// CRC-32 (the checksum of zip, zlib and PNG), computed with libdeflate's folding routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::http {

class Crc32Algorithm {
 public:
  // Continues `initial` over input[offset, offset + length); throws ArgumentNullException for
  // a missing buffer and ArgumentOutOfRangeException for a range outside it.
  static uint32_t Append(uint32_t initial, const uint8_t* input, size_t inputSize, size_t offset, size_t length);
  static uint32_t Append(uint32_t initial, const std::vector<uint8_t>& input) {
    return Append(initial, input.data(), input.size(), 0, input.size());
  }
  // Raw form for hot paths: no checks.
  static uint32_t Update(uint32_t crc, const void* data, size_t length);
  // CRC of A followed by B, from crc(A), crc(B) and B's length.
  static uint32_t Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);
};

class CheckAlgorithmUtil {
 public:
  // CRC-32 of a whole file; 0 when the file does not exist. Read failures throw IOException
  // with the message "GetMD5HashFromFile() fail, error:" and the cause.
  static uint32_t GetCrc32FromFile(const std::string& filePath);
  // Lowercase hexadecimal MD5 of a whole file; empty when the file does not exist.
  static std::string GetMd5FromFile(const std::string& filePath);
};

}  // namespace vexa::http
