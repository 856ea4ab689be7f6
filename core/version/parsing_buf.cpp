/*
 * Moves a cursor over borrowed text and turns parse error kinds into wording.
 */
#include "core/version/parsing_buf.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace brumo_vpm::version {

std::string_view ParseVersionError::message() const {
  switch (inner) {
    case Kind::VersionSegmentTooBig: return "version segment too big";
    case Kind::UnexpectedEnd: return "unexpected end of version segment";
    case Kind::Invalid: break;
  }
  return "invalid version or version range";
}

std::string_view kind_name(ParseVersionError::Kind kind) {
  switch (kind) {
    case ParseVersionError::Kind::VersionSegmentTooBig: return "VersionSegmentTooBig";
    case ParseVersionError::Kind::UnexpectedEnd: return "UnexpectedEnd";
    case ParseVersionError::Kind::Invalid: break;
  }
  return "Invalid";
}

std::string ParseVersionError::debug_string() const {
  return fmt::format("ParseVersionError {{ inner: {} }}", kind_name(inner));
}

void ParsingBuf::skip_ws() {
  std::size_t pos = 0;
  while (pos < rest_.size()) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the ASCII test below
    // without this cast.
    const auto ch = static_cast<unsigned char>(rest_[pos]);
    if (ch < 0x80) {
      // ASCII White_Space: TAB..CR and SPACE.
      if (ch == ' ' || (ch >= 0x09 && ch <= 0x0D)) {
        ++pos;
        continue;
      }
      break;
    }
    const auto decoded = base::unicode::decode_utf8(rest_, pos);
    // Bytes that do not decode end the run like any other character and stay unread.
    if (!decoded || !base::unicode::is_white_space(decoded->code_point)) break;
    pos += decoded->length;
  }
  rest_.remove_prefix(pos);
}

std::string_view ParsingBuf::take(std::size_t count) {
  // remove_prefix past the end is undefined, so the count is clamped; a request for 5 bytes with 3
  // left returns 3.
  if (count > rest_.size()) count = rest_.size();
  const auto taken = rest_.substr(0, count);
  rest_.remove_prefix(count);
  return taken;
}

}  // namespace brumo_vpm::version
