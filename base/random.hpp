#pragma once
// Secure randomness from OpenSSL's generator, and random (version 4) UUIDs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/io_error.hpp"

namespace base {

// Fills `out` from the system's secure generator; fails (kind Other) when the
// generator cannot deliver, never with weak bytes.
IoResult<void> fill_random(std::span<std::uint8_t> out);
IoResult<std::vector<std::uint8_t>> random_bytes(std::size_t count);

using Uuid = std::array<std::uint8_t, 16>;

// 122 random bits with the version (4) and variant (10xx) bits set.
IoResult<Uuid> random_uuid();
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, bytes in order.
std::string format_uuid(const Uuid& uuid);
// random_uuid() as text.
IoResult<std::string> uuid_v4();

}  // namespace base
