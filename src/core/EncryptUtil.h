// AES text cipher: AES-256 in ECB mode with PKCS#7 padding, ciphertext as Base64. The key text
// is always the caller's: it is padded with blanks to 32 characters and its first 32 UTF-8
// bytes are the key.
#pragma once

#include <string>
#include <string_view>

namespace vexa::core {

class EncryptUtil {
 public:
  static std::string AesEncrypt(std::string_view Data, std::string_view Key);
  // Throws FormatException for text that is not Base64 and CryptographicException for
  // ciphertext that is not whole blocks or whose padding is invalid (a wrong key, usually).
  static std::string AesDecrypt(std::string_view Data, std::string_view Key);

  static std::string ToBase64(std::string_view bytes);
  // Strict: whitespace is skipped; anything else outside the alphabet, a length that is not a
  // multiple of four or misplaced padding throws FormatException.
  static std::string FromBase64(std::string_view text);
};

}  // namespace vexa::core
