/*
 * Finds control characters by looking at UTF-8 bytes directly and copies the text between them in
 * whole runs. A one-byte test picks candidates and control_at then decides on the full sequence.
 * The query and the escaping both go through this pair, so they agree on what counts as a control.
 */
#include "base/text_escape.hpp"

#include <cstdint>
#include <iterator>

namespace base {
namespace {

// The length of the escaped sequence starting at `i` (0 when none) and its
// code point.
struct Control {
  std::size_t length = 0;
  char32_t code_point = 0;
};

Control control_at(std::string_view text, std::size_t i) {
  auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7F) return {1, byte};
  // For U+0080 to U+00BF the second byte equals the code point: C2 85 is U+0085.
  if (byte == 0xC2 && i + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return {2, next};
  }
  // E2 80 A8 gives 0x2000 + 0xA8 - 0x80 = 0x2028.
  if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    auto last = static_cast<unsigned char>(text[i + 2]);
    if (last == 0xA8 || last == 0xA9) return {3, static_cast<char32_t>(0x2000 + last - 0x80)};
  }
  return {};
}

// Must accept each first byte that control_at handles; one left out here would pass through
// unescaped.
bool may_start_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == 0xC2 || byte == 0xE2; }

}  // namespace

bool has_control_chars(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (may_start_control(static_cast<unsigned char>(text[i])) && control_at(text, i).length != 0) return true;
  }
  return false;
}

void append_escaping_control(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    Control control;
    while (run < text.size()) {
      if (may_start_control(static_cast<unsigned char>(text[run]))) {
        control = control_at(text, run);
        if (control.length != 0) break;
      }
      ++run;
    }
    out.append(text.substr(i, run - i));
    // Needed before the switch: with no control found, `control` still holds code point 0 and
    // would add a false \0.
    if (run == text.size()) return;
    switch (control.code_point) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(control.code_point));
    }
    i = run + control.length;
  }
}

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaping_control(out, text);
  return out;
}

}  // namespace base
