#pragma once
// Gzip (RFC 1952) as streams: a decoder that reads one member after another
// until its input ends, as gzip itself does with concatenated files, and an
// encoder that writes one member without a stored file name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::tar {

// Pulls compressed bytes from `compressed` through an input buffer of
// kInputBuffer bytes, so an unbuffered file serves as the source. Damaged
// data and bytes after a member that do not start another are InvalidData;
// input that ends inside a member is UnexpectedEof. Input without a single
// byte reads as empty.
class GzipDecoder final : public zip::ByteSource {
 public:
  static constexpr std::size_t kInputBuffer = 8192;

  explicit GzipDecoder(zip::ByteSource& compressed);
  ~GzipDecoder() override;
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes one gzip member to `out`: write() compresses, finish() ends the
// member; nothing may be written after finish().
class GzipEncoder final : public zip::ByteSink {
 public:
  // `level` as zlib takes it: 0 (stored) to 9.
  explicit GzipEncoder(zip::ByteSink& out, int level = 6);
  ~GzipEncoder() override;
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;

  base::IoResult<void> write(std::span<const std::uint8_t> bytes) override;
  base::IoResult<void> write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  base::IoResult<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One member holding `bytes`, for small archives and tests.
std::string gzip_bytes(std::string_view bytes, int level = 6);

}  // namespace brumo_vpm::tar
