// Draws the program's icon and writes it as C++ source: the 32 × 32 RGBA
// pixels and the same picture as a PNG file (encoded by libpng).
//   draw_icon <output.cpp>
// or draws it at another size, as a PNG file (for the icon theme of an
// installation, which picks the size a menu or a software centre shows):
//   draw_icon --png <size> <output.png>
//
// The picture: a rounded square in a blue gradient holding a white "Q", the
// program's initial. Every pixel is the average of 4 × 4 samples, which
// smooths the edges.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/icon/icon.hpp"

namespace {

using quelb::icon::kSize;

struct Colour {
  double r, g, b;
};

// Distance from (x, y) to a rounded square filling the picture; negative inside.
double rounded_square(double x, double y) {
  constexpr double half = kSize / 2.0 - 0.5;
  constexpr double radius = 7.0;
  const double qx = std::abs(x - kSize / 2.0) - (half - radius);
  const double qy = std::abs(y - kSize / 2.0) - (half - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Distance from (x, y) to the segment from (ax, ay) to (bx, by).
double segment(double x, double y, double ax, double ay, double bx, double by) {
  const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy);
}

// The letter: a ring and a tail across its lower right.
bool in_letter(double x, double y) {
  const double from_centre = std::hypot(x - 15.0, y - 14.5);
  const bool ring = from_centre <= 9.0 && from_centre >= 5.6;
  const bool tail = segment(x, y, 18.0, 18.0, 24.5, 24.5) <= 1.8;
  return ring || tail;
}

Colour background(double y) {
  const double t = std::clamp(y / kSize, 0.0, 1.0);
  const Colour top{0.25, 0.55, 0.98}, bottom{0.10, 0.25, 0.70};
  return {top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
}

// `size` × `size` pixels; the picture is laid out on a 32-pixel grid.
std::vector<std::uint8_t> draw(int size) {
  constexpr int kSamples = 4;
  const double scale = static_cast<double>(kSize) / size;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Colour sum{0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) * scale;
          const double y = (py + (sy + 0.5) / kSamples) * scale;
          if (rounded_square(x, y) > 0) continue;
          const Colour c = in_letter(x, y) ? Colour{1, 1, 1} : background(y);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
          ++covered;
        }
      }
      auto* out = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      if (covered == 0) continue;
      const auto channel = [&](double total) { return static_cast<std::uint8_t>(std::lround(total / covered * 255)); };
      out[0] = channel(sum.r);
      out[1] = channel(sum.g);
      out[2] = channel(sum.b);
      out[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
    }
  }
  return pixels;
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& pixels, int side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::string byte_list(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += std::to_string(bytes[i]);
    out += (i + 1) % 24 == 0 ? ",\n" : ",";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool png_only = argc == 4 && std::string_view(argv[1]) == "--png";
  if (argc != 2 && !png_only) {
    std::fprintf(stderr, "usage: draw_icon <output.cpp> | draw_icon --png <size> <output.png>\n");
    return 2;
  }
  const int size = png_only ? std::atoi(argv[2]) : kSize;
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "draw_icon: the size must be 16 to 1024 pixels\n");
    return 2;
  }
  const auto pixels = draw(size);
  const auto png = encode_png(pixels, size);
  if (png.empty()) {
    std::fprintf(stderr, "draw_icon: the PNG encoder failed\n");
    return 1;
  }
  if (png_only) {
    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    if (!file) {
      std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << "// Generated by app/icon/draw_icon.cpp.\n"
         "#include \"app/icon/icon.hpp\"\n\n"
         "namespace quelb::icon {\nnamespace {\n"
         "constexpr std::uint8_t kRgba[kRgbaBytes] = {\n"
      << byte_list(pixels.data(), pixels.size()) << "};\nconstexpr unsigned char kPng[] = {\n"
      << byte_list(png.data(), png.size())
      << "};\n}  // namespace\n\n"
         "std::span<const std::uint8_t, kRgbaBytes> rgba() { return std::span<const std::uint8_t, kRgbaBytes>(kRgba); "
         "}\n"
         "std::string_view png() { return {reinterpret_cast<const char*>(kPng), sizeof kPng}; }\n\n"
         "}  // namespace quelb::icon\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
