#pragma once
// The JSON writers. Pretty: two-space indentation, ": " after keys, "{}" and
// "[]" for empty containers, no line break after the last bracket; with CR LF
// (the form of every file the core writes) or LF line breaks. Compact: no
// white space at all. Strings escape only the quote, the backslash and
// control characters (\b \t \n \f \r, others as \u00xx in lowercase); every
// other character, U+007F, the solidus and non-ASCII included, is written as
// it is. Integers are plain decimal; other numbers the shortest digits that
// read back to the same double, with ".0" added to integral values so they
// read back as floating point; a non-finite number is written as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace brumo_vpm::json {

enum class Layout { Pretty, PrettyLf, Compact };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Pretty) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view key);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void integer(std::int64_t value);
  void integer(std::uint64_t value);
  void number(double value);
  void value(const boost::json::value& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool empty = true;
  };
  void before_value();
  void line_break_and_indent(std::size_t depth);

  Layout layout_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

std::string write(const boost::json::value& value, Layout layout = Layout::Pretty);

// Appends `text` as a JSON string, quotes included.
void append_quoted(std::string& out, std::string_view text);
// The number form of the writers: "1.5", "1.0", "1e+300", "null".
std::string format_double(double value);

}  // namespace brumo_vpm::json
