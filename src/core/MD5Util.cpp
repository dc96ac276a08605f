/*
 * Computes MD5 digests with OpenSSL's EVP interface and returns them as hexadecimal text. Both
 * public methods take a fresh context from NewMd5, feed it data and let Finish produce the text; a
 * file is fed in chunks, so its size does not affect memory use. Contexts and file descriptors
 * belong to small owner types, so an exception releases them too.
 */
#include "core/MD5Util.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Exceptions.h"

namespace vexa::core {

namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

MdCtx NewMd5() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    throw vexa::CryptographicException("MD5 is not available.");
  return ctx;
}

// Ends the digest, so the context takes no more data afterwards. Each byte gives two digits, high
// half first: 0xAF becomes "af", and the 16 bytes of MD5 become 32 characters.
std::string Finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) throw vexa::CryptographicException("MD5 failed.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string HashFile(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    // Saved at once, because building the message may call functions that overwrite errno.
    const int err = errno;
    if (err == ENOENT) throw vexa::FileNotFoundException("Could not find file '" + path + "'.");
    throw vexa::IOException("Could not open '" + path + "': " + std::strerror(err), err);
  }
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  MdCtx ctx = NewMd5();
  // Large reads keep the hash, not the system calls, the bottleneck.
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      const int err = errno;
      // A signal interrupted the call before any data arrived, so the same read is simply
      // repeated.
      if (err == EINTR) continue;
      throw vexa::IOException("Could not read '" + path + "': " + std::strerror(err), err);
    }
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1)
      throw vexa::CryptographicException("MD5 failed.");
  }
  return Finish(ctx.get());
}

}  // namespace

std::string MD5Util::GetMD5FromFile(const std::string& filePath) {
  // Callers see one exception type for every failure; the specific type, such as
  // FileNotFoundException, survives only as message text.
  try {
    return HashFile(filePath);
  } catch (const std::exception& e) {
    throw vexa::Exception(std::string("GetMD5HashFromFile() fail, error:") + e.what());
  }
}

// Errors are not wrapped here: a CryptographicException reaches the caller as it is.
std::string MD5Util::GetMD5FromBytes(std::string_view bytes) {
  MdCtx ctx = NewMd5();
  if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) throw vexa::CryptographicException("MD5 failed.");
  return Finish(ctx.get());
}

}  // namespace vexa::core
