/*
 * Words the errors of the JSON reader: the message with its path and position, the found value as
 * it is quoted in a message, and the shared sentence patterns. A caller first describes the found
 * value, then passes that text to one of the message builders, and the result becomes the message
 * of an `Error`. Text from the document is escaped on the way, so control and invisible characters
 * do not reach the output raw.
 */
#include "core/json/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/number_text.hpp"
#include "base/unicode.hpp"

namespace brumo_vpm::json {

std::string Error::message_with_position() const {
  // Lines count from 1, so 0 marks an error whose position was not set.
  if (line_ == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::string Error::to_string() const {
  if (path_.empty()) return message_with_position();
  return fmt::format("{}: {}", path_, message_with_position());
}

base::IoError Error::to_io_error() const {
  // The I/O error has no fields for path and position, so they travel inside its text.
  return base::IoError(kind_ == ErrorKind::Eof ? base::IoErrorKind::UnexpectedEof : base::IoErrorKind::InvalidData,
                       to_string());
}

namespace {

bool needs_unicode_escape(char32_t cp) {
  // Combining marks are asked for first, as their general category is not in the list below;
  // printed raw, one would attach itself to the character or quote before it.
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) return true;
  // A plain blank is a space separator too and would be escaped by the switch.
  if (cp == U' ') return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return true;
    default: return false;
  }
}

}  // namespace

void append_debug_escaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    switch (c) {
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    auto decoded = base::unicode::decode_utf8(text, i);
    if (!decoded) {
      // Just this one byte is given up and decoding resumes at the next, so byte 0xC3 followed by
      // `(` gives `\x{c3}(` and the bracket survives.
      fmt::format_to(std::back_inserter(out), "\\x{{{:x}}}", c);
      ++i;
      continue;
    }
    if (needs_unicode_escape(decoded->code_point)) {
      // The cast makes the code point print as a hexadecimal number.
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(decoded->code_point));
    } else {
      out.append(text.substr(i, decoded->length));
    }
    i += decoded->length;
  }
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  append_debug_escaped(out, text);
  out.push_back('"');
  return out;
}

std::string describe_string(std::string_view text) { return "string " + debug_quoted(text); }

std::string describe_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string describe_float(double value) { return fmt::format("floating point `{}`", plain_decimal(value)); }

std::string plain_decimal(double value) {
  std::string text = base::shortest_positional(value);
  // The suffix keeps a float recognisable as one: 1000 reads `1000.0`. Infinity and NaN have no
  // decimal point either and are left as they are.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field_message(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field_message(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

}  // namespace brumo_vpm::json
