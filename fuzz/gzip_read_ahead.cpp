// The read-ahead gzip decoder next to zlib's on arbitrary bytes: every read
// it answers, zlib answers too, with the same bytes and without an error,
// when asked for the same amounts one after another; and where it answers
// no more it says it gave up. Inputs whose first byte is odd are raw Deflate
// data behind a plain gzip header, so that mutations reach the Deflate
// decoding rather than the header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tar/gzip.hpp"
#include "core/tar/gzip_read_ahead.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> compressed;
  if ((data[0] & 1) != 0) compressed = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  compressed.insert(compressed.end(), data + 1, data + size);

  // Small and large reads, as the tar reader asks for headers and contents.
  static constexpr std::size_t kSizes[] = {512, 1, 8192, 3, 70000, 511};
  std::vector<std::uint8_t> buffer(70000);
  std::vector<std::size_t> answered;
  std::string ahead;
  {
    brumo_vpm::zip::MemorySource source(compressed);
    brumo_vpm::tar::GzipReadAhead decoder(source);
    for (std::size_t i = 0;; ++i) {
      auto got = decoder.read(buffer.data(), kSizes[i % std::size(kSizes)]);
      if (!got) {
        check(decoder.gave_up());
        break;
      }
      check(*got > 0 && *got <= kSizes[i % std::size(kSizes)]);
      answered.push_back(*got);
      ahead.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
  }

  brumo_vpm::zip::MemorySource source(compressed);
  brumo_vpm::tar::GzipDecoder zlib(source);
  std::size_t at = 0;
  for (const std::size_t n : answered) {
    for (std::size_t done = 0; done < n;) {
      auto got = zlib.read(buffer.data(), n - done);
      check(got.has_value() && *got > 0);
      check(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got) ==
            std::string_view(ahead).substr(at + done, *got));
      done += *got;
    }
    at += n;
  }
  return 0;
}
