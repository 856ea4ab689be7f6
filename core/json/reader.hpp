#pragma once
// The pull reader: reads JSON text value by value, keeps the path of the value
// being read ("userRepos[2].url") and words its errors the way every record
// reader of the core reports them.
//
// Positions: line = 1 + line feeds consumed, column = bytes consumed since the
// last line feed. An error about a value that was read (a wrong type, a string
// that does not convert) is placed after the value's last byte; an error about
// an unexpected byte is placed after that byte; a type error about an object
// or array is placed before its bracket; the end of input after "\n\n" is
// line 3 column 0. "missing field" and "invalid length" follow the closing
// bracket, "duplicate field" the repeated key.
//
// Depth: every object and array that is read (entered with begin_object /
// begin_array or kept by read_value) takes one level; entering the 128th fails
// with "recursion limit exceeded". skip_value reads over a value of any depth
// without recursion and takes no level.
//
// Numbers: integers without fraction or exponent that fit 64 bits are
// integers (negative ones signed, the others unsigned; a kept value stores
// them as boost::json does: int64 when they fit, else uint64); every other
// number, -0 included, is a double. A number beyond the double range (1e400) is
// refused with "number out of range" rather than turned into infinity.
//
// Text after the top-level value is not examined unless finish() is called.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>

#include "core/json/error.hpp"

namespace brumo_vpm::json {

enum class ValueKind { Null, Bool, Number, String, Array, Object };

// What happens when a key occurs twice in one object of a kept value.
enum class DuplicateKeys {
  Error,        // fails with "duplicate field `key`"
  FirstWins,    // the later value is read over (any depth) and dropped
  LastInPlace,  // the later value replaces the earlier one at its position
  LastSorted,   // as LastInPlace, then the members are ordered by key bytes
};

struct Number {
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed (always negative)
  double f = 0;         // Float
  std::string describe() const;
};

// A JSON value in the reader's words: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map. Numbers of the uint64 and
// int64 kinds are both integers.
std::string describe(const boost::json::value& value, std::string_view null_text = "null");

// Orders the members of every object in `value` by key bytes (unsigned, a
// prefix first), at every depth: the member order of DuplicateKeys::LastSorted
// for a value that is already built.
void sort_object_keys(boost::json::value& value);

// Reads one whole text as a kept value; text after the value is not examined.
Result<boost::json::value> parse_value(std::string_view text, DuplicateKeys keys = DuplicateKeys::LastInPlace,
                                       boost::json::storage_ptr storage = {});

class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 127;

  // The reader keeps a view of `text`: it must outlive the reader.
  explicit Reader(std::string_view text);
  template <class S>
    requires std::same_as<S, std::string>
  explicit Reader(S&&) = delete;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The kind of the next value, after white space; nothing is consumed.
  // The end of input fails with "EOF while parsing a value".
  Result<ValueKind> peek();

  // Scalars. `expected` completes "invalid type: {found}, expected {expected}".
  // The view of read_str lives until the next read of this reader.
  Result<std::string_view> read_str(std::string_view expected = "a string");
  Result<std::string> read_string(std::string_view expected = "a string");
  // consume_null, then read_str unless it was null (nullopt), in one step.
  Result<std::optional<std::string_view>> read_str_or_null(std::string_view expected = "a string");
  Result<bool> read_bool(std::string_view expected = "a boolean");
  // A positive integer beyond the type is an invalid value ("expected i64"),
  // a negative one for read_u64 too; a float is an invalid type.
  Result<std::int64_t> read_i64(std::string_view expected = "i64");
  Result<std::uint64_t> read_u64(std::string_view expected = "u64");
  Result<double> read_f64(std::string_view expected = "f64");
  Result<Number> read_number(std::string_view expected = "a number");
  // Consumes a null and answers true; answers false and consumes nothing
  // when the next value is something else.
  Result<bool> consume_null();

  // Containers. begin_* fails with a type error naming `expected` when the next
  // value is of another kind. next_key answers the next member's key (its view
  // lives until the next key of the same object) or nullopt after the closing
  // brace; next_element answers false after the closing bracket.
  Result<void> begin_object(std::string_view expected = "a map");
  Result<std::optional<std::string_view>> next_key();
  Result<void> begin_array(std::string_view expected = "a sequence");
  Result<bool> next_element();
  // A record: an object or an array; fails with a type error otherwise.
  Result<ValueKind> begin_object_or_array(std::string_view expected);
  // The same with the expectation "struct {name}".
  Result<ValueKind> begin_record(std::string_view name);
  // Inside an array after the elements a reader wanted: the closing bracket
  // must follow, else "trailing characters" at the next byte.
  Result<void> end_array();
  // Reads over the remaining elements of the current array and its bracket.
  Result<void> skip_rest_of_array();

  // Whole values. skip_value reads over one well-formed value of any depth.
  Result<void> skip_value();
  Result<boost::json::value> read_value(DuplicateKeys keys = DuplicateKeys::LastInPlace,
                                        boost::json::storage_ptr storage = {});
  // Only white space may follow, else "trailing characters".
  Result<void> finish();

  // Errors at the current position with the current path, for record readers.
  // type_error reads the next value to describe it (an object or array is not
  // read: "map"/"sequence" at its first byte); a malformed value gives its
  // syntax error instead.
  Error type_error(std::string_view expected);
  Error invalid_value(std::string_view found, std::string_view expected);
  Error invalid_length(std::size_t length, std::string_view expected);
  Error missing_field(std::string_view field);
  Error duplicate_field(std::string_view field);
  Error trailing_characters();
  Error custom(std::string message);

  // Reading the members of one long object in parts, each part on a thread of
  // its own. The owner's reader, between two members of the object, hands out
  // the text up to separators (commas between members) that it has not read.
  // A part reader reads the members after `separator` as if it had read the
  // object up to there, `depth` levels deep (the owner's depth()), so nesting
  // limits are the same; its error paths name only the part's members.
  Reader(std::string_view text, std::size_t separator, std::size_t depth);
  template <class S>
    requires std::same_as<S, std::string>
  Reader(S&&, std::size_t, std::size_t) = delete;
  // Between members of an object: skips white space and answers whether the
  // next byte is at `offset`.
  bool next_byte_at(std::size_t offset);
  // Between members of an object: goes on at the separator at `offset`, over
  // members that part readers have read (the object's current key is then
  // that of the last member read here).
  void skip_members_to(std::size_t offset);

  // The path of the value being read, "" at the top level.
  std::string path() const;
  std::size_t depth() const { return frames_.size(); }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  struct Frame {
    bool is_object;
    bool started = false;     // a key or element has been read
    bool in_value = false;    // reading the current member's or element's value
    std::size_t index = 0;    // element index (arrays only)
    std::string_view key;     // the current member key (input or `owned`)
    std::string owned;        // the decoded key when it had escapes
    std::size_t key_end = 0;  // offset just after the closing quote of a key in `owned`
    // The blanks after the line feed before each member or element, as the
    // last one was indented; kUnknownIndent until one was.
    std::uint8_t indent = kUnknownIndent;
  };
  static constexpr std::uint8_t kUnknownIndent = 0xFF;

  // Internals report failure through `error_` and a false result, so the hot
  // paths pass a bool around instead of a full error value.
  // Out of line and marked cold, with overloads for fixed texts, so the hot
  // paths that may fail carry no string of their own.
  [[gnu::cold, gnu::noinline]] bool fail_here(ErrorKind kind, std::string message);  // after consumed bytes
  [[gnu::cold, gnu::noinline]] bool fail_here(ErrorKind kind, const char* message);
  [[gnu::cold, gnu::noinline]] bool fail_at_next(ErrorKind kind, std::string message);  // counting the next byte
  [[gnu::cold, gnu::noinline]] bool fail_at_next(ErrorKind kind, const char* message);
  [[gnu::cold, gnu::noinline]] bool fail_eof(const char* what);
  [[gnu::cold, gnu::noinline]] Error take_error();
  // The recorded error as the failed result of a public reading step.
  template <class T>
  [[gnu::cold, gnu::noinline]] Result<T> failed() {
    return std::unexpected(take_error());
  }
  template <class T>
  [[gnu::cold, gnu::noinline]] Result<T> misuse(const char* message) {
    return std::unexpected(custom(message));
  }
  Error make_error(ErrorKind kind, std::string message, std::size_t position) const;

  // The *_at forms read from a cursor of the caller's, which they move past
  // what they read; they store pos_ only when they fail.
  void skip_ws();
  static std::size_t skip_ws_from(const char* data, std::size_t size, std::size_t p);
  static std::size_t skip_ws_before_item(const char* data, std::size_t size, std::size_t p, std::uint8_t& indent);
  std::size_t skip_ws_before_next(Frame& frame, const char* data, std::size_t size, std::size_t p);
  bool scan_string(std::string_view& out, std::string& scratch);  // after the opening quote
  bool scan_string_at(std::size_t& p, std::string_view& out, std::string& scratch);
  // scan_string_at's way on from the first byte `at` that is not plain ASCII.
  [[gnu::noinline]] bool scan_string_rest(std::size_t& p, std::size_t at, std::string_view& out, std::string& scratch);
  bool scan_number(Number& out);
  bool skip_number_at(std::size_t& p);
  bool scan_literal(const char* word, std::size_t length);
  bool scan_literal_at(std::size_t& p, const char* word, std::size_t length);
  bool push_frame(bool is_object);
  bool object_next(bool& has_key, std::string_view& key);  // on the top frame
  bool array_next(bool& has_element);                      // on the top frame
  // The same on `frame`, the top one, from a cursor of the caller's.
  bool object_step(std::size_t& p, Frame& frame, bool& has_key, std::string_view& key);
  bool array_step(std::size_t& p, Frame& frame, bool& has_element);
  bool skip_any();
  bool describe_next(std::string& found);
  bool dom_value(boost::json::value_stack& stack, DuplicateKeys keys);
  bool dom_member(std::size_t& p, boost::json::value_stack& stack, DuplicateKeys keys);
  bool dom_object_checked(boost::json::value_stack& stack, DuplicateKeys keys);
  bool dom_scalar(std::size_t& p, boost::json::value_stack& stack, char c);
  bool type_error_internal(std::string_view expected);
  std::string path_of(std::size_t frames) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Frame> frames_;
  std::string scratch_;
  std::optional<Error> error_;
  std::uint8_t outer_indent_ = kUnknownIndent;  // the items' around the outermost container
};

}  // namespace brumo_vpm::json
