#pragma once
// Secure randomness from OpenSSL's generator, random (version 4) UUIDs, and
// the comparison of secrets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
// random_uuid() as 32 lower-case hexadecimal digits without hyphens, the form
// of template ids, product GUIDs and temporary folder names.
IoResult<std::string> uuid_v4_hex();

// Compares two secrets in time that depends only on their lengths, so a
// guesser learns nothing from how long a refusal takes.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace base
