/*
 * Computes CRC-32 and MD5 checksums, over memory or over whole files. Both file digests pull the
 * file through one block reader and feed a running state, so memory use stays at one 1 MiB buffer
 * whatever the file size. A file that does not exist is an ordinary result for the callers, while
 * other open or read errors throw. The range-checked CRC entry validates its arguments and then
 * hands over to the unchecked one.
 */
#include "http/Crc32Algorithm.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/Exceptions.h"

namespace vexa::http {

namespace {

constexpr size_t kFileBlock = 1 << 20;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file through fn(block, n); returns false when the file does not exist.
template <class Fn>
bool ForEachBlock(const std::string& path, Fn&& fn) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    // ENOTDIR means a parent in the path is not a directory, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw IOException(std::string("GetMD5HashFromFile() fail, error:") + std::strerror(errno));
  }
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kFileBlock]);
  for (;;) {
    ssize_t n = ::read(f.fd, buf.get(), kFileBlock);
    if (n < 0) {
      // A signal arrived before any byte was read, so the same read is simply repeated.
      if (errno == EINTR) continue;
      throw IOException(std::string("GetMD5HashFromFile() fail, error:") + std::strerror(errno));
    }
    if (n == 0) break;
    // A read may return less than a block, so fn must rely on n and not on kFileBlock.
    fn(buf.get(), static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

uint32_t Crc32Algorithm::Append(uint32_t initial, const uint8_t* input, size_t inputSize, size_t offset,
                                size_t length) {
  if (input == nullptr && inputSize > 0) throw ArgumentNullException("input");
  if (input == nullptr && length > 0) throw ArgumentNullException("input");
  // Subtracting avoids the wrap-around that offset + length could suffer, and the first test keeps
  // the subtraction from underflowing. With inputSize 10, offset 8 and length 3, 3 > 2 throws.
  if (offset > inputSize || length > inputSize - offset) throw ArgumentOutOfRangeException("length");
  if (length == 0) return initial;
  return Update(initial, input + offset, length);
}

uint32_t Crc32Algorithm::Update(uint32_t crc, const void* data, size_t length) {
  return libdeflate_crc32(crc, data, length);
}

uint32_t Crc32Algorithm::Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  return static_cast<uint32_t>(crc32_combine64(crcA, crcB, static_cast<z_off64_t>(lengthB)));
}

uint32_t CheckAlgorithmUtil::GetCrc32FromFile(const std::string& filePath) {
  uint32_t crc = 0;
  // An empty file also yields 0, so the result alone does not tell it from a missing one.
  if (!ForEachBlock(filePath, [&](const uint8_t* p, size_t n) { crc = Crc32Algorithm::Update(crc, p, n); })) return 0;
  return crc;
}

std::string CheckAlgorithmUtil::GetMd5FromFile(const std::string& filePath) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  if (!ForEachBlock(filePath, [&](const uint8_t* p, size_t n) { EVP_DigestUpdate(ctx.get(), p, n); })) return {};
  unsigned char digest[16];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High four bits first: the byte 0x3c becomes "3c".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace vexa::http
