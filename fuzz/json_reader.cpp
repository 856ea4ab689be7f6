// Feeds bytes to the JSON reader: as a kept value under every duplicate-key
// policy (what parses is written in every layout and must read back equal),
// against boost::json's own parser as a reference for what is well formed,
// and as a typed record under every record option.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace json = brumo_vpm::json;

namespace {

void check_kept(std::string_view text, json::DuplicateKeys keys) {
  json::Reader reader(text);
  auto value = reader.read_value(keys);
  if (!value) {
    (void)value.error().to_string();
    return;
  }
  for (json::Layout layout : {json::Layout::Pretty, json::Layout::PrettyLf, json::Layout::Compact}) {
    const std::string written = json::write(*value, layout);
    json::Reader again(written);
    auto back = again.read_value(keys);
    if (!back || *back != *value || !again.finish()) __builtin_trap();
  }
}

bool number(const boost::json::value& v, double& out) {
  if (v.is_int64()) out = static_cast<double>(v.get_int64());
  else if (v.is_uint64()) out = static_cast<double>(v.get_uint64());
  else if (v.is_double()) out = v.get_double();
  else return false;
  return true;
}

// Infinities are numbers beyond the double range, which we refuse; NaN is the
// reference's own reading of a zero with a huge exponent ("0e400"), which is 0.
bool has_non_finite(const boost::json::value& v) {
  if (v.is_double()) return !std::isfinite(v.get_double());
  if (v.is_array()) {
    for (auto& e : v.get_array())
      if (has_non_finite(e)) return true;
  }
  if (v.is_object()) {
    for (auto& m : v.get_object())
      if (has_non_finite(m.value())) return true;
  }
  return false;
}

// Whether our "number out of range" error, reported right after the number,
// names a number that really lies beyond the double range.
bool refused_number_overflows(std::string_view text, const json::Error& error) {
  std::size_t end = 0;
  for (std::size_t line = 1; line < error.line(); ++line) {
    end = text.find('\n', end);
    if (end == std::string_view::npos) return false;
    ++end;
  }
  end += error.column();
  if (end > text.size()) return false;
  std::size_t begin = end;
  while (begin > 0 && std::string_view("0123456789+-.eE").find(text[begin - 1]) != std::string_view::npos) --begin;
  const std::string number(text.substr(begin, end - begin));
  errno = 0;
  const double value = std::strtod(number.c_str(), nullptr);
  return errno == ERANGE && std::isinf(value);
}

// Equal as JSON: numbers by value (the reference may round the last digit
// differently), containers member by member in order.
bool same(const boost::json::value& a, const boost::json::value& b) {
  double x, y;
  if (number(a, x) && number(b, y)) return x == y || std::fabs(x - y) <= 1e-15 * std::max(std::fabs(x), std::fabs(y));
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    auto& p = a.get_array();
    auto& q = b.get_array();
    if (p.size() != q.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (!same(p[i], q[i])) return false;
    return true;
  }
  if (a.is_object()) {
    auto& p = a.get_object();
    auto& q = b.get_object();
    if (p.size() != q.size()) return false;
    for (auto i = p.begin(), j = q.begin(); i != p.end(); ++i, ++j) {
      if (i->key() != j->key() || !same(i->value(), j->value())) return false;
    }
    return true;
  }
  return a == b;
}

void check_against_reference(std::string_view text) {
  json::Reader reader(text);
  auto ours = reader.read_value(json::DuplicateKeys::LastInPlace);
  const bool ours_whole = ours && reader.finish();
  boost::json::error_code ec;
  boost::json::parse_options options;
  options.max_depth = 1000;
  auto reference = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, {}, options);
  if (ec) {
    // Deeper than the reference allows: nothing to compare.
    if (ec == boost::json::error::too_deep) return;
    // The reference gives up on exponents it cannot hold, even after a zero
    // ("0e0506666…"), which we read as the zero it is.
    if (ec == boost::json::error::exponent_overflow) return;
    if (ours_whole) __builtin_trap();
    return;
  }
  if (!ours_whole) {
    // Numbers beyond the double range are refused on purpose, and so is
    // nesting beyond 127 levels. The reference keeps only the last of repeated
    // keys, so it may never have held the number we refused
    // ({"a":-3e3403,"a":1}): then the number itself must overflow.
    if (has_non_finite(reference)) return;
    if (!ours && ours.error().message() == "number out of range") {
      if (!refused_number_overflows(text, ours.error())) __builtin_trap();
      return;
    }
    if (ours && !reader.finish()) __builtin_trap();
    if (!ours && ours.error().message() == "recursion limit exceeded") return;
    __builtin_trap();
  }
  if (has_non_finite(reference)) return;
  if (!same(*ours, reference)) __builtin_trap();
}

struct Inner {
  std::string version;
  std::optional<std::string> note;
};

void check_record(std::string_view text, json::RecordOptions options) {
  std::string name;
  std::optional<std::string> display;
  bool flag = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::vector<std::string> list;
  boost::json::value kept;
  std::vector<Inner> inners;
  json::Reader reader(text);
  auto done = json::read_record(
      reader, "Fuzz", options, json::required("name", json::into(name)), json::optional("display", json::into(display)),
      json::optional("flag", json::into(flag)), json::optional("i", json::into(i)), json::optional("u", json::into(u)),
      json::optional("f", json::into(f)), json::optional("list", json::into(list)),
      json::optional("kept", json::into(kept, json::DuplicateKeys::LastSorted)),
      json::optional("inner", [&](json::Reader& r) {
        return json::read_map(r, [&](std::string_view, json::Reader& r) -> json::Result<void> {
          Inner inner;
          auto read = json::read_record(r, "Inner", options, json::required("version", json::into(inner.version)),
                                        json::optional("note", json::into(inner.note)));
          if (!read) return read;
          inners.push_back(std::move(inner));
          return {};
        });
      }));
  if (!done) {
    (void)done.error().to_string();
    (void)done.error().to_io_error();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto keys : {json::DuplicateKeys::Error, json::DuplicateKeys::FirstWins, json::DuplicateKeys::LastInPlace,
                    json::DuplicateKeys::LastSorted}) {
    check_kept(text, keys);
  }
  {
    json::Reader reader(text);
    if (reader.skip_value()) (void)reader.finish();
  }
  check_against_reference(text);
  for (auto duplicates : {json::DuplicateFields::Error, json::DuplicateFields::FirstWins}) {
    for (auto surplus : {json::SurplusElements::Error, json::SurplusElements::Ignore}) {
      check_record(text, {duplicates, surplus});
    }
  }
  return 0;
}
