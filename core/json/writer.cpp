/*
 * Builds JSON text in one string, for any of three layouts. Separators are written ahead of what
 * they precede: key and before_value add the comma and line break, using a stack with one entry
 * per open container. A member's value must follow its key directly, since the flag set by key
 * tells before_value that the separator is already there. Writer::value drives the same calls
 * recursively for a whole parsed value.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

namespace brumo_vpm::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the stretch not yet copied. Plain characters are appended in one piece when an escape
  // or the end is reached.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
    // taken for control characters.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // Without a format argument to_chars picks the shorter of fixed and scientific notation, which
  // is why 1e21 comes out as 1e+21.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string out(buffer, ec == std::errc() ? end : buffer);
  // 123456789012 has neither a point nor an exponent and becomes 123456789012.0, while 1e+300
  // already reads as floating point and stays.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

void Writer::line_break_and_indent(std::size_t depth) {
  if (layout_ == Layout::Compact) return;
  if (layout_ == Layout::Pretty) out_.push_back('\r');
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value belongs to no container and needs no comma or indentation.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  line_break_and_indent(levels_.size());
}

// Needs an open object, because the innermost level is used without a check.
void Writer::key(std::string_view key) {
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  line_break_and_indent(levels_.size());
  append_quoted(out_, key);
  out_ += layout_ == Layout::Compact ? ":" : ": ";
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
}

void Writer::end_object() {
  bool empty = levels_.back().empty;
  // Popped before indenting, so that the closing brace lines up with the line that opened the
  // object. An empty object skips the line break and stays {}.
  levels_.pop_back();
  if (!empty) line_break_and_indent(levels_.size());
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({});
}

void Writer::end_array() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) line_break_and_indent(levels_.size());
  out_.push_back(']');
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::integer(std::int64_t value) {
  before_value();
  // The longest values, such as -9223372036854775808, take 20 characters, so the conversion cannot
  // run out of room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void Writer::integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void Writer::number(double value) {
  before_value();
  out_ += format_double(value);
}

void Writer::value(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: null(); return;
    case boost::json::kind::bool_: boolean(value.get_bool()); return;
    case boost::json::kind::int64: integer(value.get_int64()); return;
    case boost::json::kind::uint64: integer(value.get_uint64()); return;
    case boost::json::kind::double_: number(value.get_double()); return;
    case boost::json::kind::string: {
      auto& s = value.get_string();
      string(std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array:
      begin_array();
      // The parameter hides the method of the same name, hence this->. The recursion goes as deep
      // as the value is nested.
      for (auto& element : value.get_array()) this->value(element);
      end_array();
      return;
    case boost::json::kind::object:
      begin_object();
      for (auto& member : value.get_object()) {
        key(std::string_view(member.key().data(), member.key().size()));
        this->value(member.value());
      }
      end_object();
      return;
  }
}

std::string write(const boost::json::value& value, Layout layout) {
  Writer writer(layout);
  writer.value(value);
  return writer.take();
}

}  // namespace brumo_vpm::json
