/*
 * Decides whether a BSON value equals what a JSON dump says about it and describes the first
 * difference found. mismatch() first handles the one-member "$..." objects that carry types JSON
 * lacks, then compares by JSON kind, calling itself for array items and document fields with a
 * longer path. An empty string means a match at every level, and the first non-empty answer is
 * passed straight up to the caller.
 */
#include "litedb/file_io/tests/dump_matcher.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/testing/temp_dir.hpp"
#include "litedb/bson/json.hpp"

namespace litedb::file_io::testing {
namespace {

using litedb::bson::BsonType;
using litedb::bson::BsonValue;

// Two lower-case digits per byte, matched against the dump's text as it stands, so a dump with
// upper-case digits would count as different.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The dump's Guid text: the first three groups little-endian.
std::string guid_text(const litedb::bson::Guid& guid) {
  const auto& b = guid.bytes();
  // Bytes 1, 2, 3, ... 16 come out as 04030201-0605-0807-090a-0b0c0d0e0f10: the last two groups
  // keep their byte order.
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{}-{}", b[3], b[2], b[1], b[0], b[5], b[4],
                     b[7], b[6], hex(b.data() + 8, 2), hex(b.data() + 10, 6));
}

std::string kind_error(const std::string& path, const char* expected, const BsonValue& actual) {
  return path + ": expected " + expected + ", got " + actual.debug_string();
}

}  // namespace

std::string read_text(const std::string& file) { return base::testing::TempDir::read_file(file); }

// The type is checked before the value in each branch, because the as_...() results are
// dereferenced without a further check. An Int64 5 therefore does not match a plain 5 in the dump,
// which stands for an Int32.
std::string mismatch(const boost::json::value& expected, const BsonValue& actual, const std::string& path) {
  // A real document with a single "$" field takes this branch too; if its key is none of the tags
  // below, it falls through to the switch and is compared as an ordinary document.
  if (expected.is_object() && expected.as_object().size() == 1 &&
      expected.as_object().begin()->key().starts_with("$")) {
    const auto& member = *expected.as_object().begin();
    std::string key(member.key());
    // Stays empty when the tag's value is not a string; $minValue and $maxValue do not look at it.
    std::string text = member.value().is_string() ? std::string(member.value().as_string()) : "";
    if (key == "$oid") {
      if (!actual.is(BsonType::ObjectId)) return kind_error(path, "ObjectId", actual);
      return hex(actual.as_object_id()->bytes().data(), 12) == text ? "" : path + ": ObjectId differs";
    }
    if (key == "$guid") {
      if (!actual.is(BsonType::Guid)) return kind_error(path, "Guid", actual);
      return guid_text(*actual.as_guid()) == text ? ""
                                                  : path + ": Guid " + guid_text(*actual.as_guid()) + " != " + text;
    }
    if (key == "$date") {
      if (!actual.is(BsonType::DateTime)) return kind_error(path, "DateTime", actual);
      // The "Z" is added here since the dump's dates end in it; the comparison is on text, so the
      // number of fraction digits counts as well.
      std::string ours = actual.as_date_time()->to_string() + "Z";
      return ours == text ? "" : path + ": date " + ours + " != " + text;
    }
    if (key == "$numberLong") {
      if (!actual.is(BsonType::Int64)) return kind_error(path, "Int64", actual);
      return std::to_string(*actual.as_int64()) == text ? "" : path + ": Int64 differs";
    }
    if (key == "$numberDecimal") {
      if (!actual.is(BsonType::Decimal)) return kind_error(path, "Decimal", actual);
      return actual.as_decimal()->to_string() == text
                 ? ""
                 : path + ": Decimal " + actual.as_decimal()->to_string() + " != " + text;
    }
    if (key == "$binary") {
      if (!actual.is(BsonType::Binary)) return kind_error(path, "Binary", actual);
      return litedb::bson::base64_encode(*actual.as_binary()) == text ? "" : path + ": Binary differs";
    }
    if (key == "$minValue") return actual.is(BsonType::MinValue) ? "" : kind_error(path, "MinValue", actual);
    if (key == "$maxValue") return actual.is(BsonType::MaxValue) ? "" : kind_error(path, "MaxValue", actual);
    if (key == "$double") {
      if (!actual.is(BsonType::Double)) return kind_error(path, "Double", actual);
      double ours = *actual.as_double();
      // The three names are matched by hand and the rest goes to strtod, so the dump must print
      // enough digits to give back the same double.
      double theirs = text == "NaN"         ? std::nan("")
                      : text == "Infinity"  ? INFINITY
                      : text == "-Infinity" ? -INFINITY
                                            : std::strtod(text.c_str(), nullptr);
      // NaN has many bit patterns, so it is settled before the comparison of bits below.
      if (std::isnan(theirs)) return std::isnan(ours) ? "" : path + ": expected NaN";
      // The same bits: 0.0 and -0.0 differ.
      const bool same = std::bit_cast<std::uint64_t>(ours) == std::bit_cast<std::uint64_t>(theirs);
      return same ? "" : path + ": double " + text + " differs";
    }
  }
  switch (expected.kind()) {
    case boost::json::kind::null: return actual.is(BsonType::Null) ? "" : kind_error(path, "Null", actual);
    case boost::json::kind::bool_:
      if (!actual.is(BsonType::Boolean)) return kind_error(path, "Boolean", actual);
      return *actual.as_boolean() == expected.as_bool() ? "" : path + ": Boolean differs";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: {
      if (!actual.is(BsonType::Int32)) return kind_error(path, "Int32", actual);
      // Compared as 64-bit numbers: a dump value of 4294967297 differs from 1 instead of being cut
      // down to it.
      return *actual.as_int32() == expected.to_number<std::int64_t>() ? "" : path + ": Int32 differs";
    }
    case boost::json::kind::double_: {
      // Doubles in the plain dumps are printed lossily.
      if (!actual.is(BsonType::Double)) return kind_error(path, "Double", actual);
      double ours = *actual.as_double();
      double theirs = expected.as_double();
      // A NaN or an infinity matches whatever number the dump has here; only the $double form pins
      // such values down.
      if (!std::isfinite(ours)) return "";
      // The tolerance is relative above 1 and absolute below: 2e-6 for 2000.0, but 1e-9 for 0.001.
      return std::fabs(ours - theirs) <= 1e-9 * std::max(1.0, std::fabs(theirs)) ? "" : path + ": Double differs";
    }
    case boost::json::kind::string:
      if (!actual.is(BsonType::String)) return kind_error(path, "String", actual);
      return *actual.as_string() == std::string(expected.as_string()) ? "" : path + ": String differs";
    case boost::json::kind::array: {
      if (!actual.is(BsonType::Array)) return kind_error(path, "Array", actual);
      const auto& items = expected.as_array();
      const auto& ours = *actual.as_array();
      // Equal sizes are what keep items[i] in range in the loop.
      if (items.size() != ours.size()) return path + ": Array length differs";
      for (std::size_t i = 0; i < ours.size(); ++i) {
        if (auto m = mismatch(items[i], ours[i], path + "[" + std::to_string(i) + "]"); !m.empty()) return m;
      }
      return "";
    }
    case boost::json::kind::object: {
      if (!actual.is(BsonType::Document)) return kind_error(path, "Document", actual);
      const auto& fields = expected.as_object();
      const auto& ours = *actual.as_document();
      if (fields.size() != ours.size()) return path + ": Document size differs";
      std::size_t i = 0;
      // Fields are paired by position, so the same fields in another order are a mismatch.
      for (const auto& field : fields) {
        const auto& entry = ours.at_position(i++);
        if (entry.key != std::string(field.key()))
          return path + ": key " + entry.key + " != " + std::string(field.key());
        if (auto m = mismatch(field.value(), entry.value, path + "." + entry.key); !m.empty()) return m;
      }
      return "";
    }
  }
  return path + ": unexpected JSON";
}

}  // namespace litedb::file_io::testing
