// Our inflater on arbitrary bytes. The first byte picks the format. As
// Deflate64 it must never crash nor pass its output limit; as Deflate it must
// agree with zlib: the same streams accepted, with the same bytes.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip/inflater.hpp"

namespace {

constexpr std::size_t kLimit = 1 << 20;

enum class Outcome { Ok, Error, TooLarge };

// zlib's answer for raw Deflate, and the bytes it gave.
Outcome zlib_inflate(std::span<const std::uint8_t> in, std::string_view& out) {
  static std::vector<std::uint8_t> buffer(kLimit + 1);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = buffer.data();
  z.avail_out = static_cast<uInt>(buffer.size());
  const int ret = inflate(&z, Z_FINISH);
  out = std::string_view(reinterpret_cast<const char*>(buffer.data()), z.total_out);
  inflateEnd(&z);
  if (ret == Z_STREAM_END) return out.size() > kLimit ? Outcome::TooLarge : Outcome::Ok;
  if (ret == Z_BUF_ERROR && z.avail_out == 0) return Outcome::TooLarge;
  return Outcome::Error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brumo_vpm::zip;
  if (size == 0) return 0;
  const bool deflate64 = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  // Kept between runs, as the zip reader keeps its own per thread.
  static Inflater deflate_inflater(DeflateFormat::Deflate);
  static Inflater deflate64_inflater(DeflateFormat::Deflate64);
  MemorySource source(stream);
  StringSink sink;
  auto ours = (deflate64 ? deflate64_inflater : deflate_inflater).inflate(source, sink, kLimit);
  if (sink.text.size() > kLimit || (ours && *ours != sink.text.size())) std::abort();
  if (deflate64) return 0;

  std::string_view reference;
  const Outcome outcome = zlib_inflate(stream, reference);
  if (outcome == Outcome::TooLarge) return 0;
  if ((outcome == Outcome::Ok) != ours.has_value()) std::abort();
  if (ours && sink.text != reference) std::abort();
  return 0;
}
