#pragma once
// Outside text (a package name from a downloaded document, a file name, a
// server's reason phrase) put into a log message or an error text must not be
// able to start a line of its own or steer a terminal. These helpers write
// such text with its control characters escaped; everything else, invalid
// UTF-8 included, passes unchanged, and text without control characters is
// left as it is.
//
// Escaped: \t \n \r \0 by those names; every other C0 control, DEL, the C1
// controls (U+0080 to U+009F) and the line and paragraph separators U+2028 and
// U+2029 as \u{hex}. A backslash is not doubled, so Windows paths stay legible.

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace base {

// True when `text` holds something escape_control would change.
bool has_control_chars(std::string_view text);

void append_escaping_control(std::string& out, std::string_view text);
std::string escape_control(std::string_view text);

// For format arguments: fmt::format("name {}", base::escaped(name)) writes the
// escaped text without a temporary string.
struct EscapedText {
  std::string_view text;
};
inline EscapedText escaped(std::string_view text) { return EscapedText{text}; }

}  // namespace base

template <>
struct fmt::formatter<base::EscapedText> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const base::EscapedText& value, FormatContext& ctx) const {
    if (!base::has_control_chars(value.text)) return fmt::formatter<std::string_view>::format(value.text, ctx);
    return fmt::formatter<std::string_view>::format(base::escape_control(value.text), ctx);
  }
};
