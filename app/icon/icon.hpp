#pragma once
// The program's icon: the window's default icon and the one installed beside
// the desktop entry. Drawn by app/icon/draw_icon.cpp when the program is
// built.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quelb::icon {

inline constexpr int kSize = 32;
inline constexpr std::size_t kRgbaBytes = std::size_t{kSize} * kSize * 4;

// kSize × kSize pixels of 8-bit RGBA, not premultiplied, rows from the top.
std::span<const std::uint8_t, kRgbaBytes> rgba();
// The same picture as a PNG file.
std::string_view png();

}  // namespace quelb::icon
