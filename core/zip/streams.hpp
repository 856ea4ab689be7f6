#pragma once
// The byte streams between the zip reader, its decompressors and whoever takes
// an entry's bytes: a source the decompressors pull compressed bytes from, and
// a sink they push decompressed bytes into. Both fail with an I/O error, which
// ends the decompression and is passed to its caller unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/io_error.hpp"

namespace brumo_vpm::zip {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 only at the end.
  virtual base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or fails.
  virtual base::IoResult<void> write(std::span<const std::uint8_t> bytes) = 0;
};

// A source over bytes in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A sink that appends to a string.
class StringSink final : public ByteSink {
 public:
  base::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  std::string text;
};

}  // namespace brumo_vpm::zip
