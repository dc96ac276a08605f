/*
 * Turns text into Base64 AES ciphertext and back through OpenSSL's EVP interface. Encryption goes
 * through Run and then ToBase64; decryption goes through FromBase64, a block-length check and then
 * Run. Run serves both directions and derives the key anew on each call, so the key texts of both
 * sides must yield the same 32 bytes. Failures in the cipher or in decoding Base64 are thrown as
 * exceptions.
 */
#include "core/EncryptUtil.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "base/Exceptions.h"

namespace vexa::core {

namespace {

// Frees the context on every way out of Run, its throws included.
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Padding the text with blanks to 32 characters and cutting its UTF-8 form to 32 bytes is the
// same as padding the UTF-8 bytes with blanks to 32 and cutting there, whatever the characters.
std::array<unsigned char, 32> DeriveKey(std::string_view key) {
  std::array<unsigned char, 32> out;
  // The key text "abc" becomes three bytes and 29 blanks, so "abc" with trailing blanks gives the
  // same key.
  out.fill(' ');
  for (size_t i = 0; i < out.size() && i < key.size(); ++i) out[i] = static_cast<unsigned char>(key[i]);
  return out;
}

std::string Run(bool encrypt, std::string_view input, std::string_view key) {
  const auto k = DeriveKey(key);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // ECB uses no initialisation vector, hence the last nullptr before the direction flag. Padding
  // stays at EVP's default, which is on.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, k.data(), nullptr, encrypt ? 1 : 0) != 1)
    throw vexa::CryptographicException("AES is not available.");
  // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes encrypt to 16, and 16 bytes
  // to 32.
  std::string out(input.size() + 16, '\0');
  int written = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &written, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1)
    throw vexa::CryptographicException();
  // Handles the last block, adding the padding on encryption and checking and removing it on
  // decryption. It must write right behind the bytes already produced.
  if (EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) != 1)
    throw vexa::CryptographicException("Padding is invalid and cannot be removed.");
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void BadBase64() {
  throw vexa::FormatException(
      "The input is not a valid Base-64 string as it contains a non-base 64 character, more than two padding "
      "characters, or an illegal character among the padding characters.");
}

}  // namespace

std::string EncryptUtil::ToBase64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 8. EVP_EncodeBlock also
  // writes a closing zero, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string EncryptUtil::FromBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean.push_back(c);
  if (clean.size() % 4 != 0) BadBase64();
  // At most two signs count as padding; a third, or one further forward, fails the alphabet check
  // below.
  size_t padding = 0;
  while (padding < 2 && padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
  // Base64Value serves only to reject characters here; EVP_DecodeBlock does the decoding.
  for (size_t i = 0; i < clean.size() - padding; ++i)
    if (Base64Value(clean[i]) < 0) BadBase64();
  std::string out(clean.size() / 4 * 3, '\0');
  if (clean.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) BadBase64();
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" returns 3, and taking off 2 leaves the
  // single byte "A".
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string EncryptUtil::AesEncrypt(std::string_view Data, std::string_view Key) {
  return ToBase64(Run(true, Data, Key));
}

std::string EncryptUtil::AesDecrypt(std::string_view Data, std::string_view Key) {
  const std::string cipher = FromBase64(Data);
  // Even empty text encrypts to one full block of padding, so empty ciphertext can never be valid.
  if (cipher.empty() || cipher.size() % 16 != 0)
    throw vexa::CryptographicException("The input data is not a complete block.");
  return Run(false, cipher, Key);
}

}  // namespace vexa::core
