#pragma once
// Decoding of brotli-compressed bodies, for clients that do not accept them
// as they are stored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelb::server {

// The decoded bytes, or nothing when `compressed` is not one whole brotli
// stream. `size_hint` (the decoded size when known) only saves reallocations.
std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size_hint = 0);

}  // namespace quelb::server
