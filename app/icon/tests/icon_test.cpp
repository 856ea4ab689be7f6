/*
 * Checks the icon built into the program in both its forms. The PNG is decoded with libpng and
 * compared byte for byte with the raw pixels, which are then examined for clear corners, a solid
 * middle, a range of colours and a white letter.
 */
#include "app/icon/icon.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quelb::icon {
namespace {

// The PNG file shows exactly the window's pixels.
TEST(IconTest, ThePngHoldsTheSamePixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const auto file = png();
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  EXPECT_EQ(image.width, static_cast<unsigned>(kSize));
  EXPECT_EQ(image.height, static_cast<unsigned>(kSize));
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
  const auto pixels = rgba();
  EXPECT_EQ(decoded, std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
}

// A rounded square on a transparent ground, a letter on it.
TEST(IconTest, IsAPictureOnATransparentGround) {
  const auto pixels = rgba();
  // Four bytes a pixel, alpha last: (16, 1) is at (1 * 32 + 16) * 4 + 3 = 195.
  auto alpha = [&](int x, int y) { return pixels[(static_cast<std::size_t>(y) * kSize + x) * 4 + 3]; };
  for (const auto& [x, y] : {std::pair{0, 0}, {kSize - 1, 0}, {0, kSize - 1}, {kSize - 1, kSize - 1}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ(alpha(x, y), 0);
  }
  EXPECT_EQ(alpha(kSize / 2, kSize / 2), 255);
  EXPECT_EQ(alpha(kSize / 2, 1), 255);
  std::set<std::uint32_t> colours;
  std::size_t white = 0;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // Packs red, green and blue into one number; alpha is left out.
    colours.insert(pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2]);
    if (pixels[i] == 255 && pixels[i + 1] == 255 && pixels[i + 2] == 255 && pixels[i + 3] == 255) ++white;
  }
  EXPECT_GT(colours.size(), 20u);
  EXPECT_GT(white, 60u) << "no letter on the square";
}

}  // namespace
}  // namespace quelb::icon
