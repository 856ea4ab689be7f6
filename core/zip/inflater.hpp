#pragma once
// Our Deflate64 decompressor (zip method 9), which no packaged library offers.
// Deflate64 is Deflate with a 64 KiB window, length code 285 carrying 16 extra
// bits (lengths 3 to 65538) and the distance codes 30 and 31 (up to 65536
// back). The same decoder reads plain Deflate (zip method 8), which the zip
// reader inflates with it too: it takes about half of zlib's time, and a fuzz
// target holds it to zlib's output byte for byte.
//
// The decoder pulls compressed bytes from a ByteSource and pushes its output
// to a ByteSink in pieces of up to about 1 MiB, so memory stays bounded
// whatever the stream's size. Compressed bytes after the final block are left
// unread or ignored.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/io_error.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::zip {

enum class DeflateFormat { Deflate, Deflate64 };

class Inflater {
 public:
  explicit Inflater(DeflateFormat format);
  ~Inflater();
  Inflater(Inflater&&) noexcept;
  Inflater& operator=(Inflater&&) noexcept;

  DeflateFormat format() const;

  // Decodes one whole stream; the result is the number of bytes written to
  // `out`. Damaged or truncated data is an error of kind InvalidData, and so
  // is output beyond `limit` bytes (found before more than about 1 MiB past
  // it has been decoded, and never handed to `out`). Errors of `in` and `out`
  // pass through. The inflater keeps its buffers for the next call.
  base::IoResult<std::uint64_t> inflate(ByteSource& in, ByteSink& out, std::uint64_t limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A whole stream in memory.
base::IoResult<std::string> inflate_bytes(std::span<const std::uint8_t> compressed, DeflateFormat format,
                                          std::uint64_t limit);

}  // namespace brumo_vpm::zip
