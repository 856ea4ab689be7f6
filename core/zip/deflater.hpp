#pragma once
// Compressing for the zip writer: raw Deflate of a whole buffer with
// libdeflate (clearly faster than zlib at the same ratio), zlib's streaming
// deflate for content too big to hold at once, and the zip format's CRC-32.
//
// The deflate options are the zip format's own (general-purpose bits 1 and 2
// of a Deflate entry); each also chooses the level we compress with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/io_error.hpp"

namespace brumo_vpm::zip {

enum class DeflateOption { Normal, Maximum, Fast };

// The level for libdeflate (whole buffers) and for zlib (streams).
int whole_buffer_level(DeflateOption option);
int stream_level(DeflateOption option);

// CRC-32 of the zip format, continuing from `crc` (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The most bytes deflate_whole can produce for `size` input bytes.
std::size_t deflate_bound(std::size_t size);

// True when samples of `input` do not compress: deflate_whole then writes it
// in stored blocks without searching for matches. `scratch` is room for a
// sample's compressed form (deflate_bound of 8 KiB is enough).
bool looks_incompressible(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch);

// The level deflate_whole compresses `input` at, judged by the same samples:
// 0 for content that does not compress, and for the fast option a cheaper
// level where the content is dense (keeps more than half at level 1).
int whole_buffer_level(std::span<const std::uint8_t> input, DeflateOption option, std::span<std::uint8_t> scratch);

// Raw Deflate (no zlib header) of all of `input` into `out`, which must hold
// deflate_bound(input.size()) bytes; the compressed size. Content that looks
// incompressible goes into stored blocks. Compressors are kept per thread and
// level, so many small buffers cost no set-up each. Fails only when memory for
// the compressor cannot be had.
base::IoResult<std::size_t> deflate_whole(std::span<const std::uint8_t> input, DeflateOption option,
                                          std::span<std::uint8_t> out);
// The same, replacing the content of `out`.
base::IoResult<void> deflate_whole(std::span<const std::uint8_t> input, DeflateOption option,
                                   std::vector<std::uint8_t>& out);

// Raw Deflate of a stream given piece by piece; memory stays at zlib's state
// whatever the stream's length.
class DeflateStream {
 public:
  static base::IoResult<DeflateStream> create(DeflateOption option);
  ~DeflateStream();
  DeflateStream(DeflateStream&&) noexcept;
  DeflateStream& operator=(DeflateStream&&) noexcept;

  // Compresses `input`, appending what zlib emits to `out`.
  base::IoResult<void> write(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);
  // Ends the stream, appending the rest to `out`. The stream is done after it.
  base::IoResult<void> finish(std::vector<std::uint8_t>& out);

 private:
  struct State;
  explicit DeflateStream(std::unique_ptr<State> state);
  base::IoResult<void> run(std::span<const std::uint8_t> input, int flush, std::vector<std::uint8_t>& out);
  std::unique_ptr<State> state_;
};

}  // namespace brumo_vpm::zip
