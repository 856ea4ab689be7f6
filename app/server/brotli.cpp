/*
 * Decodes one whole brotli stream into a string, growing the output until the decoder reports the
 * end.
 */
#include "app/server/brotli.hpp"

#include <memory>

#include <brotli/decode.h>

namespace quelb::server {

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  // Without a hint, 100 compressed bytes start with 464 bytes of output; the extra 64 keeps the
  // buffer from starting empty, which doubling could never grow.
  out.resize(size_hint > 0 ? size_hint : compressed.size() * 4 + 64);
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  std::size_t written = 0;
  for (;;) {
    // Taken afresh on each pass, because the resize below may move the buffer; the decoder's state
    // and its place in the input carry over.
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    std::size_t available_out = out.size() - written;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream make it something else than one stream.
      if (available_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the input ended inside the stream
  }
}

}  // namespace quelb::server
