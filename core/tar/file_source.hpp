#pragma once
// Byte streams the gzip decoders and the tar reader read: an open file read
// front to back, and bytes in memory. Both can start over from their first
// byte, which the read-ahead gzip decoder's callers need when it gives up
// (gzip_read_ahead.hpp).

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "core/io/environment_io.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::tar {

// A stream that can be read again from its first byte.
class RewindableSource : public zip::ByteSource {
 public:
  virtual base::IoResult<void> rewind() = 0;
};

// A file read from its first byte; the file must be at its start when handed over.
class FileByteSource final : public RewindableSource {
 public:
  explicit FileByteSource(std::unique_ptr<io::File> file) : file_(std::move(file)) {}
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
    return file_->read(reinterpret_cast<char*>(buffer), size);
  }
  base::IoResult<void> rewind() override {
    auto at = file_->seek(0, io::SeekFrom::Start);
    if (!at) return std::unexpected(std::move(at.error()));
    return {};
  }

 private:
  std::unique_ptr<io::File> file_;
};

// Bytes in memory, which must outlive the source.
class BytesSource final : public RewindableSource {
 public:
  explicit BytesSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size() - position_);
    if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  base::IoResult<void> rewind() override {
    position_ = 0;
    return {};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace brumo_vpm::tar
