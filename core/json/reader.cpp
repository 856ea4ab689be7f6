/*
 * Reads JSON from a text it only views, with one position that moves forward and a stack of
 * frames, one per open object or array, that supplies the path for errors. The scanning functions
 * return false after recording an error, and the public ones turn that into a `Result`. A caller
 * opens a container, then alternates between asking for the next key or element and reading or
 * skipping its value, until the container reports its end and its frame is gone. Whole values are
 * either skipped without frames or built through a Boost.JSON value stack.
 */
#include "core/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <boost/json/object.hpp>

#include "base/text_escape.hpp"
#include "base/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brumo_vpm::json {

namespace {

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The pointer may have any alignment, hence the copy. Byte order does not matter to `has_special`,
// which only asks whether some byte matches.
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// True when any of the 8 bytes is a quote, a backslash, a control character
// or non-ASCII: the bytes the plain string scan has to stop at.
inline bool has_special(std::uint64_t v) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  // Sets the top bit of a byte that is zero. A borrow can mark a higher byte wrongly, but only
  // when a lower one really was zero, so the yes or no answer holds.
  auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // The same trick for bytes below 0x20: 0x1F - 0x20 wraps to 0xFF and sets the top bit, while
  // 0x20 gives 0.
  std::uint64_t below_space = (v - ones * 0x20) & ~v & highs;
  // The exclusive or turns each byte equal to the quote or backslash into zero, which `has_zero`
  // then finds.
  return ((has_zero(v ^ (ones * '"')) | has_zero(v ^ (ones * '\\')) | below_space | (v & highs)) != 0);
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), 0
// when it is malformed, -1 when the input ends inside it.
int utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  int length;
  // Limits for the second byte alone. They rule out overlong forms after E0 and F0, surrogates
  // after ED, and code points above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0 and C1 (overlong by nature) and F5 upwards cannot start a sequence.
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    // Bytes are judged in order, so a bad byte is reported before a missing one: E2 82 at the end
    // of the text gives -1, E2 28 gives 0.
    if (p + i >= end) return -1;
    unsigned char b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned: return describe_integer(u);
    case Kind::Signed: return describe_integer(i);
    case Kind::Float: return describe_float(f);
  }
  return {};
}

std::string describe(const boost::json::value& value, std::string_view null_text) {
  switch (value.kind()) {
    // The caller picks the word for null, since the messages do not all name it alike.
    case boost::json::kind::null: return std::string(null_text);
    case boost::json::kind::bool_: return describe_bool(value.get_bool());
    case boost::json::kind::int64: return describe_integer(value.get_int64());
    case boost::json::kind::uint64: return describe_integer(value.get_uint64());
    case boost::json::kind::double_: return describe_float(value.get_double());
    case boost::json::kind::string: {
      auto& s = value.get_string();
      return describe_string(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return {};
}

// The reserve covers the deepest nesting `push_frame` allows, so frames never move. References to
// a frame, and keys that view a frame's own string, depend on that.
Reader::Reader(std::string_view text) : text_(text) { frames_.reserve(kMaxDepth + 1); }

// Starts in the middle of a text, inside `depth` open objects, at the comma or closing brace that
// follows a member of the innermost one.
Reader::Reader(std::string_view text, std::size_t separator, std::size_t depth)
    : text_(text), pos_(std::min(separator, text.size())) {
  frames_.reserve(kMaxDepth + 1);
  for (std::size_t i = 0; i < depth && i < kMaxDepth; ++i) {
    Frame& frame = frames_.emplace_back();
    // The keys of these outer members are unknown and stay empty, so they add nothing to an
    // error's path.
    frame.is_object = true;
    frame.started = true;
    frame.in_value = true;
  }
  // The innermost object stands between two members, so its next step expects a comma or a closing
  // brace.
  if (!frames_.empty()) frames_.back().in_value = false;
}

// White space before the answer is consumed, whether or not the offset matches.
bool Reader::next_byte_at(std::size_t offset) {
  skip_ws();
  return pos_ == offset;
}

// Jumps over members the caller has dealt with in some other way. The offset has to be where a
// comma or the closing bracket follows, because the frame is left as if a member had just ended.
void Reader::skip_members_to(std::size_t offset) {
  pos_ = std::min(offset, text_.size());
  if (frames_.empty()) return;
  frames_.back().started = true;
  frames_.back().in_value = false;
}

__attribute__((always_inline)) inline void Reader::skip_ws() { pos_ = skip_ws_from(text_.data(), text_.size(), pos_); }

// The hot paths keep their position in a local and store pos_ once a step
// is done (or just before failing): pos_ lives in memory, and every store to
// a frame or to the scratch buffer could alias it, so reading pos_ back
// between two bytes would put a store and a load on the path of every token.
__attribute__((always_inline)) inline std::size_t Reader::skip_ws_from(const char* data, std::size_t size,
                                                                       std::size_t p) {
  // Most values follow their separator directly or after one line break and
  // an indentation.
  if (p < size && static_cast<unsigned char>(data[p]) > ' ') return p;
  // One blank, as after a colon.
  if (p + 1 < size && data[p] == ' ' && static_cast<unsigned char>(data[p + 1]) > ' ') return p + 1;
#if defined(__SSE2__)
  // A line break and an indentation, 16 bytes at a time.
  const __m128i blank = _mm_set1_epi8(' ');
  // The loop compares against all four JSON white space characters, since a blank line or mixed
  // indentation may follow the line break.
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  // The whole block has to lie inside the text; the last few bytes are left to the plain loop
  // below.
  while (p + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, line_feed)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, carriage_return)));
    // One bit per byte, set where the byte is not white space, and the lowest set bit is the
    // answer. For a line feed, four blanks and a quote, bits 0 to 4 are clear and the result is `p
    // + 5`.
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return p + static_cast<std::size_t>(__builtin_ctz(other));
    p += 16;
  }
#endif
  while (p < size && is_ws(static_cast<unsigned char>(data[p]))) ++p;
  // Equals `size` when nothing but white space is left, which callers turn into their own
  // end-of-input error.
  return p;
}

#if defined(__SSE2__)
namespace {
// Whether the `count` (at most 32) bytes at p are all blanks; 32 bytes from
// p must be readable.
__attribute__((always_inline)) inline bool all_blanks(const char* p, unsigned count) {
  const __m128i blank = _mm_set1_epi8(' ');
  const unsigned low = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), blank)));
  if (count <= 16) {
    // The lowest `count` bits: 4 gives binary 1111, and 0 gives an empty mask that holds for no
    // bytes at all.
    const unsigned wanted = (1u << count) - 1;
    return (low & wanted) == wanted;
  }
  const unsigned high = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), blank)));
  // Shifting a 32-bit value by 32 is undefined, so the full width is a case of its own.
  const unsigned wanted = count >= 32 ? ~0u : (1u << count) - 1;
  return ((low | (high << 16)) & wanted) == wanted;
}
}  // namespace
#endif

// The white space before a member or an element, after the opening bracket
// or a comma. In laid-out text every item of a container sits on a line of
// its own with the same indentation: guessing that the next one does too
// makes where it starts a matter of one well-predicted branch, not of bytes
// loaded and searched first, which would hold up all that follows. The
// answer is skip_ws_from's either way.
__attribute__((always_inline)) inline std::size_t Reader::skip_ws_before_item(const char* data, std::size_t size,
                                                                              std::size_t p, std::uint8_t& indent) {
#if defined(__SSE2__)
  // A line feed, or a carriage return and a line feed; 32 blanks after them
  // are readable.
  const std::size_t line_break = p + 34 >= size                             ? 0
                                 : data[p] == '\n'                          ? 1
                                 : (data[p] == '\r' && data[p + 1] == '\n') ? 2
                                                                            : 0;
  // The bound of 34 bytes is two for the line break and 32 for the indentation. It makes the
  // guessed byte readable too, as long as a known indent stays at 32 or less.
  if (line_break != 0) {
    const std::size_t line = p + line_break;
    if (indent != kUnknownIndent) {
      const std::size_t guess = line + indent;
      // The guess is right exactly when the line holds `indent` blanks and then something that is
      // not white space; a deeper or shallower line fails one of the two tests.
      if (static_cast<unsigned char>(data[guess]) > ' ' && all_blanks(data + line, indent)) return guess;
    }
    const std::size_t q = skip_ws_from(data, size, p);
    // The distance may include further line feeds or tabs, so it is remembered as an indent only
    // after the check that all of it is blanks.
    const std::size_t blanks = q - line;
    if (blanks <= 32 && all_blanks(data + line, static_cast<unsigned>(blanks))) {
      // The limit of 32 tested above is what lets the next guess stay within the readable bytes.
      indent = static_cast<std::uint8_t>(blanks);
    }
    return q;
  }
#else
  (void)indent;
#endif
  return skip_ws_from(data, size, p);
}

// ---------------------------------------------------------------- errors

Error Reader::make_error(ErrorKind kind, std::string message, std::size_t position) const {
  Error error(kind, std::move(message));
  // `fail_at_next` passes one past the current byte, which can lie beyond the end of the text.
  position = std::min(position, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* data = text_.data();
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', data + position - p))) != nullptr;
       ++p) {
    ++line;
    line_start = static_cast<std::size_t>(p - data) + 1;
  }
  error.set_position(line, position - line_start);
  // The path comes from the frames as they stand now, so an error has to be made before they are
  // popped or changed.
  error.set_path(path_of(frames_.size()));
  return error;
}

// The column counts the bytes before the position. The result is false on purpose, so a scan can
// return the call directly.
bool Reader::fail_here(ErrorKind kind, std::string message) {
  error_ = make_error(kind, std::move(message), pos_);
  return false;
}

// Counts the byte at the position as read, so the column points at the offending character itself.
bool Reader::fail_at_next(ErrorKind kind, std::string message) {
  error_ = make_error(kind, std::move(message), pos_ + 1);
  return false;
}

bool Reader::fail_here(ErrorKind kind, const char* message) { return fail_here(kind, std::string(message)); }

bool Reader::fail_at_next(ErrorKind kind, const char* message) { return fail_at_next(kind, std::string(message)); }

bool Reader::fail_eof(const char* what) { return fail_here(ErrorKind::Eof, std::string(what)); }

// Hands the error out and clears it, so each recorded error is delivered once. The fallback text
// covers a call with nothing recorded.
Error Reader::take_error() {
  if (!error_) return Error(ErrorKind::Data, "internal error: no error recorded");
  Error error = std::move(*error_);
  error_.reset();
  return error;
}

std::string Reader::path_of(std::size_t count) const {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    const Frame& frame = frames_[i];
    // A container that stands between two items adds nothing, so errors about its own commas and
    // brackets end at the container. With values open all the way down the result looks like
    // `userRepos[2].url`.
    if (!frame.in_value) continue;
    if (frame.is_object) {
      if (!path.empty()) path.push_back('.');
      // Keys come from the document and the path goes into error texts.
      base::append_escaping_control(path, frame.key);
    } else {
      path.push_back('[');
      path.append(std::to_string(frame.index));
      path.push_back(']');
    }
  }
  return path;
}

std::string Reader::path() const { return path_of(frames_.size()); }

Error Reader::type_error(std::string_view expected) {
  // This records an error in all cases, be it the type error, a syntax error in the value or the
  // end of the text, so there is something to take.
  type_error_internal(expected);
  return take_error();
}

// To be called after the value was read: the position is then just past it, and the path still
// names its member. The recorded error is not touched.
Error Reader::invalid_value(std::string_view found, std::string_view expected) {
  return make_error(ErrorKind::Data, invalid_value_message(found, expected), pos_);
}

Error Reader::invalid_length(std::size_t length, std::string_view expected) {
  return make_error(ErrorKind::Data, invalid_length_message(length, expected), pos_);
}

Error Reader::missing_field(std::string_view field) {
  return make_error(ErrorKind::Data, missing_field_message(field), pos_);
}

Error Reader::duplicate_field(std::string_view field) {
  // The repeated key is the object's fault: the path stops at the object.
  if (frames_.empty() || !frames_.back().is_object || !frames_.back().in_value) {
    // No member is open, so there is no key position to point at and the current one has to do.
    return make_error(ErrorKind::Data, duplicate_field_message(field), pos_);
  }
  Frame& frame = frames_.back();
  // Switched off while the path is built and restored below, so the frame is as before for a
  // caller that goes on.
  frame.in_value = false;
  // A key read from the text ends before the quote after its view.
  const auto key = reinterpret_cast<std::uintptr_t>(frame.key.data());
  // The addresses are compared as integers because the key may live in the frame's own string, and
  // ordering pointers into unrelated memory has no defined result.
  const auto text = reinterpret_cast<std::uintptr_t>(text_.data());
  // Start of the key, its length and the closing quote. In `{"a":1,"a":2}` the second key starts
  // at offset 8, so the position is 8 + 1 + 1 = 10. A key with escapes uses the end noted when it
  // was scanned.
  const std::size_t key_end =
      key >= text && key < text + text_.size() ? key - text + frame.key.size() + 1 : frame.key_end;
  Error error = make_error(ErrorKind::Data, duplicate_field_message(field), key_end);
  frame.in_value = true;
  return error;
}

Error Reader::trailing_characters() {
  skip_ws();
  return make_error(ErrorKind::Syntax, "trailing characters", pos_ + 1);
}

Error Reader::custom(std::string message) { return make_error(ErrorKind::Data, std::move(message), pos_); }

bool Reader::type_error_internal(std::string_view expected) {
  skip_ws();
  if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
  std::string found;
  // The found value is scanned first, so a malformed one is reported as the syntax error it is and
  // not as a wrong type.
  if (!describe_next(found)) return false;
  return fail_here(ErrorKind::Data, invalid_type_message(found, expected));
}

// Needs the position on the first byte of a value, inside the text. Scalars are read over, while
// an object or array is named from its bracket and left unread.
bool Reader::describe_next(std::string& found) {
  unsigned char c = static_cast<unsigned char>(text_[pos_]);
  switch (c) {
    case '{': found = "map"; return true;
    case '[': found = "sequence"; return true;
    case '"': {
      // `scan_string` starts after the opening quote.
      ++pos_;
      std::string_view s;
      if (!scan_string(s, scratch_)) return false;
      found = describe_string(s);
      return true;
    }
    case 't':
      if (!scan_literal("true", 4)) return false;
      found = describe_bool(true);
      return true;
    case 'f':
      if (!scan_literal("false", 5)) return false;
      found = describe_bool(false);
      return true;
    case 'n':
      if (!scan_literal("null", 4)) return false;
      found = "null";
      return true;
    default: {
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!scan_number(n)) return false;
        found = n.describe();
        return true;
      }
      return fail_at_next(ErrorKind::Syntax, "expected value");
    }
  }
}

// ---------------------------------------------------------------- lexing

bool Reader::scan_literal(const char* word, std::size_t length) {
  std::size_t p = pos_;
  if (!scan_literal_at(p, word, length)) return false;
  pos_ = p;
  return true;
}

__attribute__((always_inline)) inline bool Reader::scan_literal_at(std::size_t& p, const char* word,
                                                                   std::size_t length) {
  // One comparison settles the usual case; the loop below runs just to find where the word goes
  // wrong.
  if (p + length <= text_.size() && std::memcmp(text_.data() + p, word, length) == 0) {
    p += length;
    return true;
  }
  for (std::size_t i = 0; i < length; ++i, ++p) {
    // `tru` at the end of the text is an end-of-input error, while `trux` is a syntax error at the
    // `x`.
    if (p >= text_.size()) {
      pos_ = p;
      return fail_eof("EOF while parsing a value");
    }
    if (text_[p] != word[i]) {
      pos_ = p;
      return fail_at_next(ErrorKind::Syntax, "expected ident");
    }
  }
  return true;
}

// The position-based form of `scan_string_at`. When the scan fails, the position has already been
// set to the place of the error and must not be overwritten.
bool Reader::scan_string(std::string_view& out, std::string& scratch) {
  std::size_t p = pos_;
  if (!scan_string_at(p, out, scratch)) return false;
  pos_ = p;
  return true;
}

namespace {
// The first byte from p on that a string scan stops at: a quote, a backslash,
// a control character or a non-ASCII byte; `size` when there is none.
__attribute__((always_inline)) inline std::size_t find_special(const char* data, std::size_t size, std::size_t p) {
#if defined(__SSE2__)
  {
    // Signed bytes below 0x20 are the control characters and every non-ASCII byte.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // One bit per byte of the 16 at `at`, set where the scan has to stop.
    auto special_mask = [&](std::size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    // Keys and short values end within 16 bytes; longer strings go on 32
    // bytes a step.
    if (p + 16 <= size) {
      const unsigned mask = special_mask(p);
      if (mask != 0) return p + static_cast<std::size_t>(__builtin_ctz(mask));
      p += 16;
    }
    while (p + 32 <= size) {
      // The second half's bits go above the first's, so the lowest set bit is the distance from
      // `p` over all 32 bytes.
      const unsigned mask = special_mask(p) | (special_mask(p + 16) << 16);
      if (mask != 0) return p + static_cast<std::size_t>(__builtin_ctz(mask));
      p += 32;
    }
    // After the 32-byte steps one more block of 16 may still fit.
    if (p + 16 <= size) {
      const unsigned mask = special_mask(p);
      if (mask != 0) return p + static_cast<std::size_t>(__builtin_ctz(mask));
      p += 16;
    }
  }
#endif
  while (p + 8 <= size && !has_special(load8(data + p))) p += 8;
  // The 8-byte test says that a stopping byte exists but not which one; this loop finds it, and
  // also covers the last bytes of the text.
  while (p < size) {
    unsigned char c = static_cast<unsigned char>(data[p]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}
}  // namespace

// Plain strings are read here, inline in the loops over values; anything
// else, escapes included, goes on out of line, where its bulk does not
// crowd the hot loops.
__attribute__((always_inline)) inline bool Reader::scan_string_at(std::size_t& cursor, std::string_view& out,
                                                                  std::string& scratch) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t p = find_special(data, size, cursor);
  if (p < size && data[p] == '"') [[likely]] {
    // The string is a view of the text, with nothing copied, and lives as long as the text does.
    out = std::string_view(data + cursor, p - cursor);
    cursor = p + 1;
    return true;
  }
  // The stop found so far is passed on, so the plain run before it is not searched again.
  return scan_string_rest(cursor, p, out, scratch);
}

bool Reader::scan_string_rest(std::size_t& cursor, std::size_t p, std::string_view& out, std::string& scratch) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  // `cursor` is still the first byte after the opening quote, while `p` is where the first scan
  // stopped.
  const std::size_t start = cursor;
  // With escapes: the start of the plain run not yet copied to `scratch`.
  std::size_t run = start;
  bool copying = false;
  for (;; p = find_special(data, size, p)) {
    if (p >= size) {
      pos_ = size;
      return fail_eof("EOF while parsing a string");
    }
    unsigned char c = static_cast<unsigned char>(data[p]);
    if (c == '"') {
      if (copying) {
        scratch.append(data + run, p - run);
        // With escapes the result views the scratch buffer, and the next string with an escape
        // overwrites it.
        out = scratch;
      } else {
        out = std::string_view(data + start, p - start);
      }
      cursor = p + 1;
      return true;
    }
    // The sequence is checked and stays part of the current run, so non-ASCII text without escapes
    // is still returned as a view.
    if (c >= 0x80) {
      int length = utf8_sequence(reinterpret_cast<const unsigned char*>(data + p),
                                 reinterpret_cast<const unsigned char*>(data + size));
      if (length < 0) {
        pos_ = size;
        return fail_eof("EOF while parsing a string");
      }
      if (length == 0) {
        pos_ = p;
        return fail_at_next(ErrorKind::Syntax, "invalid unicode code point");
      }
      p += static_cast<std::size_t>(length);
      continue;
    }
    // JSON allows control characters in a string only as escapes, so a raw line feed ends the read
    // here.
    if (c < 0x20) {
      pos_ = p;
      return fail_at_next(ErrorKind::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A backslash: from here on the decoded text goes to the scratch buffer.
    if (!copying) {
      scratch.clear();
      copying = true;
    }
    // The run up to the backslash is copied before the decoded character. For `a\nb` this appends
    // `a`, the switch appends a line feed, and `b` follows at the closing quote.
    scratch.append(data + run, p - run);
    ++p;
    if (p >= size) {
      pos_ = size;
      return fail_eof("EOF while parsing a string");
    }
    char e = data[p];
    ++p;
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits and leaves `p` after them, so the value is at most 0xFFFF.
        auto read_hex = [&](std::uint32_t& value) -> bool {
          value = 0;
          for (int i = 0; i < 4; ++i) {
            if (p >= size) {
              pos_ = size;
              return fail_eof("EOF while parsing a string");
            }
            int h = hex_value(static_cast<unsigned char>(data[p]));
            if (h < 0) {
              pos_ = p;
              return fail_at_next(ErrorKind::Syntax, "invalid escape");
            }
            value = value * 16 + static_cast<std::uint32_t>(h);
            ++p;
          }
          return true;
        };
        std::uint32_t cp;
        if (!read_hex(cp)) return false;
        // A low surrogate has meaning only after a high one, and that case consumes it below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          pos_ = p;
          return fail_here(ErrorKind::Syntax, "lone trailing surrogate in hex escape");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A text that ends where the second half could still follow is cut short, not wrong. The
          // test also makes `data[p + 1]` readable for the next condition.
          if (p >= size || (data[p] == '\\' && p + 1 >= size)) {
            pos_ = size;
            return fail_eof("EOF while parsing a string");
          }
          if (data[p] != '\\' || data[p + 1] != 'u') {
            pos_ = p;
            return fail_here(ErrorKind::Syntax, "lone leading surrogate in hex escape");
          }
          p += 2;
          std::uint32_t low;
          if (!read_hex(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) {
            pos_ = p;
            return fail_here(ErrorKind::Syntax, "lone leading surrogate in hex escape");
          }
          // Joins the two halves: for D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600. The separate escapes are not valid characters, so they cannot be appended one
          // by one.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        base::unicode::append_utf8(scratch, static_cast<char32_t>(cp));
        break;
      }
      // `p` has moved past the letter after the backslash; stepping back makes the column point at
      // it.
      default: pos_ = p - 1; return fail_at_next(ErrorKind::Syntax, "invalid escape");
    }
    // The next plain run starts after the escape.
    run = p;
  }
}

// Needs the position on a minus sign or digit inside the text. Whole numbers that fit become
// Unsigned or Signed, and the rest becomes Float.
bool Reader::scan_number(Number& out) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  std::size_t p = pos_;
  bool negative = false;
  if (data[p] == '-') {
    negative = true;
    ++p;
  }
  if (p >= size) {
    pos_ = p;
    return fail_eof("EOF while parsing a value");
  }
  std::uint64_t mantissa = 0;
  unsigned char c = static_cast<unsigned char>(data[p]);
  const std::size_t integer_from = p;
  // A zero may stand alone or before a point or exponent; `01` is refused.
  if (c == '0') {
    ++p;
    if (p < size && is_digit(static_cast<unsigned char>(data[p]))) {
      pos_ = p;
      return fail_at_next(ErrorKind::Syntax, "invalid number");
    }
  } else if (is_digit(c)) {
    // Nineteen digits always fit 64 bits; only longer runs need the check.
    while (p < size && is_digit(c = static_cast<unsigned char>(data[p]))) {
      // May wrap around on a long run of digits, which does no harm because such a run is summed
      // again below.
      mantissa = mantissa * 10 + (c - '0');
      ++p;
    }
  } else {
    pos_ = p;
    return fail_at_next(ErrorKind::Syntax, "invalid number");
  }
  const std::size_t integer_digits = p - integer_from;
  bool overflow = false;
  if (integer_digits > 19) {
    mantissa = 0;
    for (std::size_t q = integer_from; q < p; ++q) {
      const std::uint64_t digit = static_cast<std::uint64_t>(data[q] - '0');
      // Tests before multiplying whether the next digit still fits. 18446744073709551615 passes,
      // while with a final 6 the limit drops to 1844674407370955160 and the number counts as
      // overflowing.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      mantissa = mantissa * 10 + digit;
    }
  }
  bool is_float = false;
  // At least one digit has to follow a point or an exponent: `1.` at the end of the text is an
  // end-of-input error, `1.x` a syntax error.
  auto digits = [&]() -> bool {
    if (p >= size) {
      pos_ = p;
      return fail_eof("EOF while parsing a value");
    }
    if (!is_digit(static_cast<unsigned char>(data[p]))) {
      pos_ = p;
      return fail_at_next(ErrorKind::Syntax, "invalid number");
    }
    while (p < size && is_digit(static_cast<unsigned char>(data[p]))) ++p;
    return true;
  };
  // Zero means no plain fraction. A real one cannot start there, since a digit and the point come
  // before it.
  std::size_t fraction_from = 0;
  if (p < size && data[p] == '.') {
    ++p;
    is_float = true;
    fraction_from = p;
    if (!digits()) return false;
  }
  if (p < size && (data[p] == 'e' || data[p] == 'E')) {
    ++p;
    is_float = true;
    // An exponent changes the scale, so the shortcut for plain decimals below must not see the
    // fraction.
    fraction_from = 0;
    if (p < size && (data[p] == '+' || data[p] == '-')) ++p;
    if (!digits()) return false;
  }
  // Stored before the conversion, so an out-of-range error points just past the number.
  pos_ = p;
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = mantissa;
      return true;
    }
    // Minus zero is left out, as an integer would lose its sign; it goes on and becomes the float
    // -0.0. The upper limit 2^63 is the size of the smallest signed value.
    if (mantissa != 0 && mantissa <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::Signed;
      // The subtraction is done unsigned, where wrapping is defined: 2^63 becomes the smallest
      // int64 without a signed overflow.
      out.i = static_cast<std::int64_t>(0 - mantissa);
      return true;
    }
  }
  // A plain decimal whose digits make an integer below 2^53 with at most 22
  // of them after the point: both that integer and the power of ten are
  // exact doubles, and one division rounds correctly, as from_chars would.
  if (fraction_from != 0) {
    const std::size_t fraction_digits = p - fraction_from;
    // Nineteen digits in all keep the sum below within 64 bits.
    if (integer_digits + fraction_digits <= 19 && fraction_digits <= 22) {
      std::uint64_t all = mantissa;
      // Appends the fraction's digits to the integer part: 12.75 has 12 and two more digits,
      // giving 1275, and 1275 / 100 is 12.75.
      for (std::size_t q = fraction_from; q < p; ++q) all = all * 10 + static_cast<std::uint64_t>(data[q] - '0');
      if (all <= (std::uint64_t{1} << 53)) {
        static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const double magnitude = static_cast<double>(all) / kPowersOfTen[fraction_digits];
        out.kind = Number::Kind::Float;
        out.f = negative ? -magnitude : magnitude;
        return true;
      }
    }
  }
  out.kind = Number::Kind::Float;
  // Converts the exact bytes scanned above, sign included and independent of the locale.
  auto [end, ec] = std::from_chars(data + start, data + p, out.f);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: find the decimal exponent of the
    // first significant digit to tell the two apart.
    std::size_t q = start + (negative ? 1 : 0);
    // The exponent the first significant digit has without the written one. It starts at -1, the
    // place right after the point: `0.00012` loses one for each of three zeros and ends at -4,
    // while `123` starts at 0 and ends at 2.
    long long exponent = -1;
    bool seen_point = false;
    bool found = false;
    for (; q < p && data[q] != 'e' && data[q] != 'E'; ++q) {
      if (data[q] == '.') {
        seen_point = true;
        continue;
      }
      if (!found) {
        if (data[q] != '0') {
          found = true;
          if (!seen_point) exponent = 0;
        } else if (seen_point) {
          --exponent;
        }
      } else if (!seen_point) {
        ++exponent;
      }
    }
    long long written = 0;
    if (q < p) {
      ++q;
      bool minus = false;
      if (data[q] == '+' || data[q] == '-') minus = data[q++] == '-';
      // Capped so that an exponent with very many digits cannot overflow; far smaller values
      // already settle the question.
      for (; q < p; ++q) written = std::min<long long>(written * 10 + (data[q] - '0'), 1'000'000'000'000ll);
      if (minus) written = -written;
    }
    // A double runs out near powers of 308 upwards and about -324 downwards, so the sign of the
    // sum is enough: `123e400` gives 2 + 400 and is refused. Numbers too small become zero with
    // their sign kept.
    if (found && exponent + written > 0) return fail_here(ErrorKind::Syntax, "number out of range");
    out.f = negative ? -0.0 : 0.0;
    return true;
  }
  // Leftover bytes mean the conversion read less than the scan accepted.
  if (ec != std::errc() || end != data + p) return fail_here(ErrorKind::Syntax, "invalid number");
  return true;
}

// Reads over a number without converting it. The plain forms (an integer
// part of at most 18 digits, a fraction, no exponent) cannot fail once their
// syntax holds; any other form is read by scan_number from its start, so the
// errors stay the same.
bool Reader::skip_number_at(std::size_t& cursor) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t p = cursor;
  if (p < size && data[p] == '-') ++p;
  const std::size_t digits_from = p;
  while (p < size && is_digit(static_cast<unsigned char>(data[p]))) ++p;
  const std::size_t digits = p - digits_from;
  // A leading zero with more digits after it is not plain, so `scan_number` gets to report it.
  bool plain = digits > 0 && digits <= 18 && (digits == 1 || data[digits_from] != '0');
  if (plain && p < size && data[p] == '.') {
    const std::size_t fraction_from = ++p;
    while (p < size && is_digit(static_cast<unsigned char>(data[p]))) ++p;
    plain = p > fraction_from;
  }
  if (plain && p < size && (data[p] == 'e' || data[p] == 'E')) plain = false;
  // A number that runs up to the end of the text takes the slower way too.
  if (plain && p < size) {
    cursor = p;
    return true;
  }
  // `scan_number` works on the stored position, so the cursor is handed over and taken back around
  // the call.
  pos_ = cursor;
  Number n;
  if (!scan_number(n)) return false;
  cursor = pos_;
  return true;
}

// ---------------------------------------------------------------- scalars

Result<ValueKind> Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) {
    fail_eof("EOF while parsing a value");
    return failed<ValueKind>();
  }
  switch (text_[pos_]) {
    case '{': return ValueKind::Object;
    case '[': return ValueKind::Array;
    case '"': return ValueKind::String;
    case 't':
    case 'f': return ValueKind::Bool;
    case 'n': return ValueKind::Null;
    default: {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '-' || is_digit(c)) return ValueKind::Number;
      fail_at_next(ErrorKind::Syntax, "expected value");
      return failed<ValueKind>();
    }
  }
}

// The result is a view of the text or, for a string with escapes, of the shared scratch buffer.
// Copy it, as `read_string` does, if it has to outlast the reading of another string.
Result<std::string_view> Reader::read_str(std::string_view expected) {
  std::size_t p = skip_ws_from(text_.data(), text_.size(), pos_);
  if (p < text_.size() && text_[p] == '"') {
    ++p;
    std::string_view s;
    if (scan_string_at(p, s, scratch_)) {
      pos_ = p;
      return s;
    }
  } else {
    pos_ = p;
    // Covers the end of the text as well as a value of another type.
    type_error_internal(expected);
  }
  return failed<std::string_view>();
}

// Null is a success that holds an empty optional, so callers have to check the `Result` first and
// the optional second.
Result<std::optional<std::string_view>> Reader::read_str_or_null(std::string_view expected) {
  std::size_t p = skip_ws_from(text_.data(), text_.size(), pos_);
  if (p < text_.size()) {
    const char c = text_[p];
    if (c == '"') {
      ++p;
      std::string_view s;
      if (scan_string_at(p, s, scratch_)) {
        pos_ = p;
        return std::optional<std::string_view>(s);
      }
      return failed<std::optional<std::string_view>>();
    }
    if (c == 'n') {
      if (!scan_literal_at(p, "null", 4)) return failed<std::optional<std::string_view>>();
      pos_ = p;
      return std::optional<std::string_view>();
    }
    pos_ = p;
    type_error_internal(expected);
  } else {
    pos_ = p;
    fail_eof("EOF while parsing a value");
  }
  return failed<std::optional<std::string_view>>();
}

Result<std::string> Reader::read_string(std::string_view expected) {
  auto s = read_str(expected);
  // The error already has its path and position and is passed on unchanged.
  if (!s) return std::unexpected(std::move(s.error()));
  return std::string(*s);
}

Result<bool> Reader::read_bool(std::string_view expected) {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == 't') {
    // A failed scan falls through to the shared return at the end, with its error recorded.
    if (scan_literal("true", 4)) return true;
  } else if (pos_ < text_.size() && text_[pos_] == 'f') {
    if (scan_literal("false", 5)) return false;
  } else {
    type_error_internal(expected);
  }
  return failed<bool>();
}

Result<Number> Reader::read_number(std::string_view expected) {
  skip_ws();
  if (pos_ < text_.size() && (text_[pos_] == '-' || is_digit(static_cast<unsigned char>(text_[pos_])))) {
    Number n;
    if (scan_number(n)) return n;
  } else {
    type_error_internal(expected);
  }
  return failed<Number>();
}

// Kinds decide before sizes: a whole number above 2^63 - 1 is an invalid value, while a float is
// an invalid type, even `1.0`. Minus zero arrives as a float and is refused with them.
Result<std::int64_t> Reader::read_i64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::Signed: return n->i;
    case Number::Kind::Unsigned:
      if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n->u);
      }
      return std::unexpected(invalid_value(n->describe(), expected));
    case Number::Kind::Float: break;
  }
  return std::unexpected(make_error(ErrorKind::Data, invalid_type_message(n->describe(), expected), pos_));
}

// A Signed number is negative, as non-negative ones are scanned as Unsigned, so that case is out
// of range as a whole.
Result<std::uint64_t> Reader::read_u64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::Unsigned: return n->u;
    case Number::Kind::Signed: return std::unexpected(invalid_value(n->describe(), expected));
    case Number::Kind::Float: break;
  }
  return std::unexpected(make_error(ErrorKind::Data, invalid_type_message(n->describe(), expected), pos_));
}

Result<double> Reader::read_f64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    // Whole numbers are accepted too; beyond 2^53 the nearest double may differ from the digits.
    case Number::Kind::Unsigned: return static_cast<double>(n->u);
    case Number::Kind::Signed: return static_cast<double>(n->i);
    case Number::Kind::Float: return n->f;
  }
  return 0.0;
}

// False means that another value comes next, and it is left unread for the caller's following
// read.
Result<bool> Reader::consume_null() {
  skip_ws();
  if (pos_ >= text_.size()) {
    fail_eof("EOF while parsing a value");
    return failed<bool>();
  }
  if (text_[pos_] != 'n') return false;
  if (!scan_literal("null", 4)) return failed<bool>();
  return true;
}

// ---------------------------------------------------------------- containers

__attribute__((always_inline)) inline bool Reader::push_frame(bool is_object) {
  // Checked before the frame is added. This is what keeps the vector within its reserve and the
  // recursion of `dom_value` bounded.
  if (frames_.size() >= kMaxDepth) return fail_here(ErrorKind::Syntax, "recursion limit exceeded");
  Frame& frame = frames_.emplace_back();
  frame.is_object = is_object;
  // Its items are indented one step further than its parent's, as far as
  // the parent's were beyond the grandparent's.
  const std::size_t depth = frames_.size();
  // The three innermost frames are needed: this one, its parent and its grandparent.
  if (depth >= 3) {
    const unsigned parent = frames_[depth - 2].indent;
    const unsigned grandparent = frames_[depth - 3].indent;
    // With items at 4 in the parent and 2 in the grandparent, the guess is 2 * 4 - 2 = 6. Values
    // above 32 are not stored, since `skip_ws_before_item` could not check them. A wrong guess
    // costs time but not correctness.
    if (parent != kUnknownIndent && grandparent < parent && 2 * parent - grandparent <= 32) {
      frame.indent = static_cast<std::uint8_t>(2 * parent - grandparent);
    }
  }
  return true;
}

// Blanks before a container's next item or its closing bracket. The first
// item's line, and the line of the closing bracket, are indented like the items
// of the container around.
__attribute__((always_inline)) inline std::size_t Reader::skip_ws_before_next(Frame& frame, const char* data,
                                                                              std::size_t size, std::size_t p) {
  if (p < size && static_cast<unsigned char>(data[p]) > ' ') return p;
  // Frames lie next to each other in the vector, so the one before this is the container around
  // it; the outermost has none and uses a field of the reader.
  std::uint8_t& indent = !frame.started ? frame.indent : &frame != frames_.data() ? (&frame)[-1].indent : outer_indent_;
  return skip_ws_before_item(data, size, p, indent);
}

__attribute__((always_inline)) inline bool Reader::object_next(bool& has_key, std::string_view& key) {
  std::size_t p = pos_;
  // On failure the step has already stored the position of the error. On success the frame may be
  // gone, if the object ended.
  if (!object_step(p, frames_.back(), has_key, key)) return false;
  pos_ = p;
  return true;
}

__attribute__((always_inline)) inline bool Reader::object_step(std::size_t& cursor, Frame& frame, bool& has_key,
                                                               std::string_view& key_out) {
  // Errors between members are the object's, not the last member's.
  frame.in_value = false;
  // Remembered now because the frame's flag changes once the first key has been read.
  const bool first = !frame.started;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t p = skip_ws_before_next(frame, data, size, cursor);
  if (p >= size) {
    pos_ = p;
    return fail_eof("EOF while parsing an object");
  }
  char c = data[p];
  if (frame.started) {
    if (c == '}') {
      cursor = p + 1;
      // From here `frame` refers to a removed element, so the remaining lines must not use it.
      frames_.pop_back();
      has_key = false;
      return true;
    }
    if (c != ',') {
      pos_ = p;
      return fail_at_next(ErrorKind::Syntax, "expected `,` or `}`");
    }
    // The white space after a comma leads to the next member, so the object's own indent is the
    // right guess.
    p = skip_ws_before_item(data, size, p + 1, frame.indent);
    if (p >= size) {
      pos_ = p;
      return fail_eof("EOF while parsing a value");
    }
    c = data[p];
    // Looked for separately, to name the mistake in place of a complaint about the key.
    if (c == '}') {
      pos_ = p;
      return fail_at_next(ErrorKind::Syntax, "trailing comma");
    }
  } else if (c == '}') {
    cursor = p + 1;
    frames_.pop_back();
    has_key = false;
    return true;
  }
  if (c != '"') {
    pos_ = p;
    return fail_at_next(ErrorKind::Syntax, "key must be a string");
  }
  ++p;
  std::string_view key;
  if (!scan_string_at(p, key, scratch_)) return false;
  // Each member stores only what an error needs and cannot work out: the
  // key, and where it ended when it is not a view of the text.
  if (key.data() == scratch_.data()) [[unlikely]] {
    // The scratch buffer is reused while the member's value is read, but an error in there still
    // needs this key for its path. The frame keeps its own copy, and the end of the key is noted
    // for `duplicate_field`.
    frame.owned.assign(key);
    key = frame.owned;
    frame.key_end = p;
  }
  frame.key = key;
  key_out = key;
  if (first) frame.started = true;
  p = skip_ws_from(data, size, p);
  if (p >= size) {
    pos_ = p;
    return fail_eof("EOF while parsing an object");
  }
  if (data[p] != ':') {
    pos_ = p;
    return fail_at_next(ErrorKind::Syntax, "expected `:`");
  }
  cursor = p + 1;
  // The cursor stands after the colon, and errors now belong to the member. The value has to be
  // read or skipped before the next step, which expects a comma or the closing brace.
  frame.in_value = true;
  has_key = true;
  return true;
}

__attribute__((always_inline)) inline bool Reader::array_next(bool& has_element) {
  std::size_t p = pos_;
  if (!array_step(p, frames_.back(), has_element)) return false;
  pos_ = p;
  return true;
}

__attribute__((always_inline)) inline bool Reader::array_step(std::size_t& cursor, Frame& frame, bool& has_element) {
  // Between elements an error belongs to the array itself, so its path has no index.
  frame.in_value = false;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t p = skip_ws_before_next(frame, data, size, cursor);
  if (p >= size) {
    pos_ = p;
    return fail_eof("EOF while parsing a list");
  }
  char c = data[p];
  // Ends the array both right after the opening bracket and after an element; a bracket after a
  // comma is caught below.
  if (c == ']') {
    cursor = p + 1;
    frames_.pop_back();
    has_element = false;
    return true;
  }
  if (frame.started) {
    if (c != ',') {
      pos_ = p;
      return fail_at_next(ErrorKind::Syntax, "expected `,` or `]`");
    }
    p = skip_ws_before_item(data, size, p + 1, frame.indent);
    if (p >= size || data[p] == ']') {
      pos_ = p;
      if (p >= size) return fail_eof("EOF while parsing a value");
      return fail_at_next(ErrorKind::Syntax, "trailing comma");
    }
    // The first element sets the index to 0 and each comma moves it on, so a path shows the
    // element now being read.
    ++frame.index;
  } else {
    frame.started = true;
    frame.index = 0;
  }
  // The cursor is on the first byte of the element, which is still to be read.
  cursor = p;
  frame.in_value = true;
  has_element = true;
  return true;
}

Result<void> Reader::begin_object(std::string_view expected) {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == '{') {
    ++pos_;
    if (push_frame(true)) return {};
  } else {
    type_error_internal(expected);
  }
  return failed<void>();
}

// An empty optional means that the closing brace was consumed and the object is done. A key with
// escapes views the frame's own string, so use it before asking for the next one.
Result<std::optional<std::string_view>> Reader::next_key() {
  bool has_key = false;
  std::string_view key;
  if (frames_.empty() || !frames_.back().is_object) {
    // Calling this without an open object is a mistake in the program; it gets an error of its own
    // instead of touching a missing frame.
    return misuse<std::optional<std::string_view>>("internal error: next_key outside an object");
  }
  if (!object_next(has_key, key)) return failed<std::optional<std::string_view>>();
  if (!has_key) return std::optional<std::string_view>();
  return std::optional<std::string_view>(key);
}

Result<void> Reader::begin_array(std::string_view expected) {
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == '[') {
    ++pos_;
    if (push_frame(false)) return {};
  } else {
    type_error_internal(expected);
  }
  return failed<void>();
}

// True leaves the position on the element, which the caller then has to read or skip; false means
// the array has been closed.
Result<bool> Reader::next_element() {
  bool has_element = false;
  if (frames_.empty() || frames_.back().is_object) {
    return misuse<bool>("internal error: next_element outside an array");
  }
  if (!array_next(has_element)) return failed<bool>();
  return has_element;
}

Result<ValueKind> Reader::begin_object_or_array(std::string_view expected) {
  skip_ws();
  if (pos_ < text_.size() && (text_[pos_] == '{' || text_[pos_] == '[')) {
    bool is_object = text_[pos_] == '{';
    ++pos_;
    if (push_frame(is_object)) return is_object ? ValueKind::Object : ValueKind::Array;
  } else {
    type_error_internal(expected);
  }
  return failed<ValueKind>();
}

// The expected text is put together only when it will appear in an error. With a bracket present
// it is not used, so an empty one is passed.
Result<ValueKind> Reader::begin_record(std::string_view name) {
  skip_ws();
  if (pos_ < text_.size() && (text_[pos_] == '{' || text_[pos_] == '[')) return begin_object_or_array({});
  std::string expected = "struct ";
  expected.append(name);
  return begin_object_or_array(expected);
}

// For arrays of a fixed length, called inside the array after the last wanted element. A comma
// with a further element is therefore surplus and reported as trailing characters.
Result<void> Reader::end_array() {
  skip_ws();
  if (pos_ >= text_.size()) {
    fail_eof("EOF while parsing a list");
    return failed<void>();
  }
  if (text_[pos_] == ']') {
    ++pos_;
    frames_.pop_back();
    return {};
  }
  // The surplus is the array's fault, not its last element's.
  frames_.back().in_value = false;
  fail_at_next(ErrorKind::Syntax, "trailing characters");
  return failed<void>();
}

// Consumes the closing bracket as well, so neither `end_array` nor another `next_element` may
// follow for this array.
Result<void> Reader::skip_rest_of_array() {
  for (;;) {
    bool has_element = false;
    if (!array_next(has_element)) return failed<void>();
    if (!has_element) return {};
    if (!skip_any()) return failed<void>();
  }
}

// ---------------------------------------------------------------- whole values

bool Reader::skip_any() {
  // An explicit stack of open containers ('{' or '['), so hostile nesting
  // costs memory, not call stack.
  std::string open;
  // No frames are pushed in here, so the depth limit does not apply, and an error carries the path
  // of the value being skipped without the levels inside it.
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t p = pos_;
  // Failing at the local position.
  auto eof = [&](const char* what) {
    // The helpers store the local position first, because the error is made from the member.
    pos_ = p;
    return fail_eof(what);
  };
  auto at_next = [&](const char* what) {
    pos_ = p;
    return fail_at_next(ErrorKind::Syntax, what);
  };
  // A member's key and its colon; the reader stands on the opening quote.
  auto skip_key = [&] {
    if (data[p] != '"') return at_next("key must be a string");
    ++p;
    std::string_view key;
    // Keys are checked for valid syntax and then forgotten; repeated ones go unnoticed.
    if (!scan_string_at(p, key, scratch_)) return false;
    p = skip_ws_from(data, size, p);
    if (p >= size) return eof("EOF while parsing an object");
    if (data[p] != ':') return at_next("expected `:`");
    ++p;
    return true;
  };
  for (;;) {
    // A value.
    p = skip_ws_from(data, size, p);
    if (p >= size) return eof("EOF while parsing a value");
    char c = data[p];
    if (c == '"') {
      ++p;
      std::string_view s;
      if (!scan_string_at(p, s, scratch_)) return false;
    } else if (c == '{' || c == '[') {
      ++p;
      p = skip_ws_from(data, size, p);
      if (p >= size) return eof(c == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
      // An empty container counts as a finished value and goes straight on to the closing loop.
      if (data[p] == (c == '{' ? '}' : ']')) {
        ++p;
      } else {
        open.push_back(c);
        // The first key is read here and later ones after their comma, so the top of the loop
        // finds a value in objects and arrays alike.
        if (c == '{' && !skip_key()) return false;
        continue;
      }
    } else if (c == 't') {
      if (!scan_literal_at(p, "true", 4)) return false;
    } else if (c == 'f') {
      if (!scan_literal_at(p, "false", 5)) return false;
    } else if (c == 'n') {
      if (!scan_literal_at(p, "null", 4)) return false;
    } else if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
      if (!skip_number_at(p)) return false;
    } else {
      return at_next("expected value");
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      // Nothing is open any more, so the value that was asked for has ended.
      if (open.empty()) {
        pos_ = p;
        return true;
      }
      p = skip_ws_from(data, size, p);
      bool in_object = open.back() == '{';
      if (p >= size) return eof(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
      c = data[p];
      if (c == (in_object ? '}' : ']')) {
        ++p;
        open.pop_back();
        // Several containers may end in a row, as in `]]}`, so the search for a comma or bracket
        // starts over one level further out.
        continue;
      }
      if (c != ',') return at_next(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++p;
      p = skip_ws_from(data, size, p);
      if (p >= size) return eof("EOF while parsing a value");
      if (data[p] == (in_object ? '}' : ']')) return at_next("trailing comma");
      if (in_object && !skip_key()) return false;
      // A comma was read, and in an object the next key too; the outer loop goes on with the
      // value.
      break;
    }
  }
}

Result<void> Reader::skip_value() {
  if (!skip_any()) return failed<void>();
  return {};
}

// A value that is not an object or array, its first byte `c` at the
// cursor. Kept inline in the loops over members and elements: most values
// are scalars, and a call per scalar would cost more than reading it.
//
// The dom_* steps read from a cursor of their caller's and store pos_ only
// around the calls that read it: across the calls into the value stack a
// local stays in a register, where pos_ would be stored and loaded again.
__attribute__((always_inline)) inline bool Reader::dom_scalar(std::size_t& p, boost::json::value_stack& stack, char c) {
  // Strings first, by a plain test: they are most of the values, and a jump
  // through a table on every value would be predicted worse.
  if (c == '"') {
    ++p;
    std::string_view s;
    if (!scan_string_at(p, s, scratch_)) return false;
    stack.push_string(boost::json::string_view(s.data(), s.size()));
    return true;
  }
  switch (c) {
    case 't':
      if (!scan_literal_at(p, "true", 4)) return false;
      stack.push_bool(true);
      return true;
    case 'f':
      if (!scan_literal_at(p, "false", 5)) return false;
      stack.push_bool(false);
      return true;
    case 'n':
      if (!scan_literal_at(p, "null", 4)) return false;
      stack.push_null();
      return true;
    default: {
      // `scan_number` and the error helpers use the stored position, so the cursor is saved before
      // them and reloaded after.
      pos_ = p;
      if (c != '-' && !is_digit(static_cast<unsigned char>(c)))
        return fail_at_next(ErrorKind::Syntax, "expected value");
      Number n;
      if (!scan_number(n)) return false;
      p = pos_;
      switch (n.kind) {
        case Number::Kind::Unsigned:
          // Int64 is used wherever the number fits and uint64 only above 2^63 - 1, so equal
          // numbers get the same kind.
          if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            stack.push_int64(static_cast<std::int64_t>(n.u));
          } else {
            stack.push_uint64(n.u);
          }
          break;
        case Number::Kind::Signed: stack.push_int64(n.i); break;
        case Number::Kind::Float: stack.push_double(n.f); break;
      }
      return true;
    }
  }
}

// The value of a member or an element: scalars here, containers by recursion.
__attribute__((always_inline)) inline bool Reader::dom_member(std::size_t& p, boost::json::value_stack& stack,
                                                              DuplicateKeys keys) {
  p = skip_ws_from(text_.data(), text_.size(), p);
  if (p < text_.size()) {
    const char c = text_[p];
    if (c != '{' && c != '[') return dom_scalar(p, stack, c);
  }
  // Reached for a container or at the end of the text; `dom_value` handles both and reports
  // through the stored position.
  pos_ = p;
  if (!dom_value(stack, keys)) return false;
  p = pos_;
  return true;
}

// The members of an object whose repeated keys are refused or read over,
// after its opening brace.
bool Reader::dom_object_checked(boost::json::value_stack& stack, DuplicateKeys keys) {
  std::size_t count = 0;
  // Holds copies of the keys, since a key with escapes lives in the frame's string and the next
  // one overwrites it.
  std::unordered_set<std::string> seen;
  for (;;) {
    bool has_key = false;
    std::string_view key;
    if (!object_next(has_key, key)) return false;
    if (!has_key) break;
    if (!seen.emplace(key).second) {
      if (keys == DuplicateKeys::Error) {
        // Stored like a failed scan, so the caller can return false as usual. The member is open
        // at this moment, which `duplicate_field` needs to find the key.
        error_ = duplicate_field(key);
        return false;
      }
      // The first value stays. The repeated one is read over, with its syntax still checked, and
      // is neither pushed nor counted.
      if (!skip_any()) return false;
      continue;
    }
    stack.push_key(boost::json::string_view(key.data(), key.size()));
    std::size_t p = pos_;
    if (!dom_member(p, stack, keys)) return false;
    pos_ = p;
    ++count;
  }
  // Takes the last `count` keys and values off the stack and puts the finished object in their
  // place, so the count has to match what was pushed.
  stack.push_object(count);
  return true;
}

bool Reader::dom_value(boost::json::value_stack& stack, DuplicateKeys keys) {
  std::size_t p = skip_ws_from(text_.data(), text_.size(), pos_);
  if (p >= text_.size()) {
    pos_ = p;
    return fail_eof("EOF while parsing a value");
  }
  char c = text_[p];
  switch (c) {
    case '{': {
      // The bracket counts as consumed before the frame is pushed, so a depth error points just
      // after it.
      pos_ = ++p;
      if (!push_frame(true)) return false;
      if (keys == DuplicateKeys::Error || keys == DuplicateKeys::FirstWins) return dom_object_checked(stack, keys);
      // The value stack keeps the last of repeated keys in place. The frame
      // stays where it is: frames_ never grows beyond what it reserved.
      Frame& frame = frames_.back();
      std::size_t count = 0;
      for (;;) {
        bool has_key = false;
        std::string_view key;
        if (!object_step(p, frame, has_key, key)) return false;
        if (!has_key) break;
        stack.push_key(boost::json::string_view(key.data(), key.size()));
        // Nested containers push and pop frames above this one and are closed again when the call
        // returns, so `frame` is the innermost once more for the next step.
        if (!dom_member(p, stack, keys)) return false;
        ++count;
      }
      stack.push_object(count);
      // The last step has consumed the closing brace and removed the frame; only the position is
      // left to store.
      pos_ = p;
      return true;
    }
    case '[': {
      pos_ = ++p;
      if (!push_frame(false)) return false;
      Frame& frame = frames_.back();
      std::size_t count = 0;
      for (;;) {
        bool has_element = false;
        if (!array_step(p, frame, has_element)) return false;
        if (!has_element) break;
        // The value of an element takes the same way as that of a member, so scalars need no
        // further call of `dom_value`.
        if (!dom_member(p, stack, keys)) return false;
        ++count;
      }
      stack.push_array(count);
      pos_ = p;
      return true;
    }
    default:
      if (!dom_scalar(p, stack, c)) return false;
      pos_ = p;
      return true;
  }
}

void sort_object_keys(boost::json::value& value) {
  if (value.is_array()) {
    for (auto& element : value.get_array()) sort_object_keys(element);
    return;
  }
  if (!value.is_object()) return;
  auto& object = value.get_object();
  // Inner objects first, while the members are still in place; the values are moved out of this
  // object further down.
  for (auto& member : object) sort_object_keys(member.value());
  // Pointers are sorted, so no key or value moves until the order is known.
  std::vector<boost::json::key_value_pair*> members;
  members.reserve(object.size());
  for (auto& member : object) members.push_back(&member);
  auto less = [](const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
    auto ka = a->key();
    auto kb = b->key();
    // Byte order: unsigned comparison, a prefix first.
    return std::string_view(ka.data(), ka.size()) < std::string_view(kb.data(), kb.size());
  };
  // An object already in order is left as it is, without building a second one.
  if (std::is_sorted(members.begin(), members.end(), less)) return;
  std::sort(members.begin(), members.end(), less);
  // Made with the same storage as the original, so the assignment at the end can take over its
  // contents instead of copying them.
  boost::json::object sorted(object.storage());
  sorted.reserve(object.size());
  // Objects keep the order of insertion, so adding the members in sorted order is what sorts them.
  for (auto* member : members) sorted.emplace(member->key(), std::move(member->value()));
  object = std::move(sorted);
}

Result<boost::json::value> Reader::read_value(DuplicateKeys keys, boost::json::storage_ptr storage) {
  // The stack's own work area: without it every value read, however small,
  // allocates it twice (first key, first string) from the shared heap.
  alignas(std::max_align_t) unsigned char work[2048];
  boost::json::value_stack stack({}, work, sizeof work);
  // The finished value uses the caller's storage, while the work area above serves only the stack
  // and ends with this function.
  stack.reset(std::move(storage));
  if (!dom_value(stack, keys)) return failed<boost::json::value>();
  boost::json::value value = stack.release();
  // Sorting waits until the value is complete, when the stack has already settled repeated keys in
  // favour of the last.
  if (keys == DuplicateKeys::LastSorted) sort_object_keys(value);
  return value;
}

// Reads one value from the start of the text and leaves what follows it unread; a caller that
// wants nothing to follow uses a `Reader` and its `finish`.
Result<boost::json::value> parse_value(std::string_view text, DuplicateKeys keys, boost::json::storage_ptr storage) {
  Reader reader(text);
  return reader.read_value(keys, std::move(storage));
}

// To be called after the outermost value: white space may follow it, but nothing else.
Result<void> Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) {
    fail_at_next(ErrorKind::Syntax, "trailing characters");
    return failed<void>();
  }
  return {};
}

}  // namespace brumo_vpm::json
