/*
 * Reads entry data from an archive in two ways: stored bytes directly at their file offset,
 * compressed entries through the zip library. Both streams can run a CRC-32 along with the data
 * and compare it when the last byte arrives. The compressed streams of one archive share a
 * ZipHandle and take its mutex for each library call, whereas region streams take no lock.
 */
#include "vfs/ArchiveStreams.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "engine/AppArchive.h"

namespace vexa::vfs {

ZipHandle::~ZipHandle() {
  if (za_) zip_discard(za_);
}

zip_t* ZipHandle::Get() {
  if (za_) return za_;
  int err = 0;
  za_ = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za_) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    // Copied into a string because zip_error_fini releases the text.
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw IOException("Could not open archive '" + path + "': " + why);
  }
  return za_;
}

int64_t ArchiveRegionStream::Read(uint8_t* buffer, int64_t count) {
  ThrowIfDisposed("ArchiveRegionStream");
  if (count <= 0 || pos_ >= length_) return 0;
  const int64_t want = std::min(count, length_ - pos_);
  const int64_t n = dir_->ReadAt(base_ + pos_, buffer, want);
  // Only front-to-back reads feed the CRC: with 10 bytes, reads of 4 and 6 move crcPos_ to 4 and
  // 10, where it is compared. A first read after a seek to 8 sets it to -1, which no position
  // equals, so checking stays off.
  if (expectedCrc_ && crcPos_ == pos_) {
    crc_ = engine::ZipCrc32(crc_, buffer, static_cast<size_t>(n));
    crcPos_ += n;
    if (crcPos_ == length_ && crc_ != *expectedCrc_)
      throw IOException("Read of '" + dir_->path() + "' failed: the CRC-32 of the entry does not match.");
  } else {
    crcPos_ = -1;
  }
  pos_ += n;
  return n;
}

int64_t ArchiveRegionStream::Length() const {
  ThrowIfDisposed("ArchiveRegionStream");
  return length_;
}

int64_t ArchiveRegionStream::Position() const {
  ThrowIfDisposed("ArchiveRegionStream");
  return pos_;
}

int64_t ArchiveRegionStream::Seek(int64_t offset, core::SeekOrigin origin) {
  ThrowIfDisposed("ArchiveRegionStream");
  int64_t target = origin == core::SeekOrigin::Begin     ? offset
                   : origin == core::SeekOrigin::Current ? pos_ + offset
                                                         : length_ + offset;
  if (target < 0) throw IOException("An attempt was made to move the position before the beginning of the stream.");
  // Positions past the end are accepted; Read returns 0 there.
  pos_ = target;
  return pos_;
}

void ArchiveRegionStream::Dispose() {
  dir_.reset();
  Stream::Dispose();
}

ZipEntryStream::ZipEntryStream(std::shared_ptr<ZipHandle> zip, uint64_t index, const base::ZipEntryInfo& entry)
    : zip_(std::move(zip)), name_(entry.name), size_(static_cast<int64_t>(entry.size)), expectedCrc_(entry.crc32) {
  std::lock_guard lock(zip_->mutex);
  zip_t* za = zip_->Get();
  file_ = zip_fopen_index(za, index, 0);
  if (!file_) throw IOException("Could not open entry '" + name_ + "' of '" + zip_->path + "': " + zip_strerror(za));
}

ZipEntryStream::~ZipEntryStream() {
  // Needed here, since the base destructor can no longer call this class's Dispose.
  Dispose();
}

int64_t ZipEntryStream::Read(uint8_t* buffer, int64_t count) {
  ThrowIfDisposed("ZipEntryStream");
  if (count <= 0) return 0;
  std::lock_guard lock(zip_->mutex);
  const zip_int64_t n = zip_fread(file_, buffer, static_cast<zip_uint64_t>(count));
  if (n < 0) {
    zip_error_t* err = zip_file_get_error(file_);
    throw IOException("Read of entry '" + name_ + "' of '" + zip_->path + "' failed: " + zip_error_strerror(err));
  }
  // The zip library checks the CRC only at a read past the end, which exact-length readers never
  // make: the stream checks it itself at the last byte.
  crc_ = engine::ZipCrc32(crc_, buffer, static_cast<size_t>(n));
  pos_ += n;
  // A read at the end returns 0 and is not compared again.
  if (pos_ == size_ && n > 0 && crc_ != expectedCrc_)
    throw IOException("Read of entry '" + name_ + "' of '" + zip_->path + "' failed: its CRC-32 does not match.");
  return n;
}

int64_t ZipEntryStream::Length() const {
  ThrowIfDisposed("ZipEntryStream");
  return size_;
}

int64_t ZipEntryStream::Position() const {
  ThrowIfDisposed("ZipEntryStream");
  return pos_;
}

void ZipEntryStream::Dispose() {
  // The null test lets Dispose run twice, by the caller and by the destructor.
  if (file_) {
    std::lock_guard lock(zip_->mutex);
    zip_fclose(file_);
    file_ = nullptr;
  }
  Stream::Dispose();
}

}  // namespace vexa::vfs
