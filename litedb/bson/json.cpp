/*
 * Renders a value as text by appending to a single caller-owned string, so nested values build no
 * temporary strings of their own. A switch on the value's type picks the form: plain text for
 * simple kinds, append_wrapped for most one-member objects, and recursion for documents and
 * arrays. Binary data goes through base64_encode before it is wrapped. Nothing is shared between
 * calls except the output string, whose existing content is kept.
 */
#include "litedb/bson/json.hpp"

#include <cmath>

namespace litedb::bson {

namespace {

void append_wrapped(std::string& out, std::string_view name, std::string_view text) {
  out += "{\"";
  out += name;
  out += "\":\"";
  out += text;
  out += "\"}";
}

}  // namespace

std::string base64_encode(const BsonBinary& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8, and
  // empty input gives 0.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (static_cast<std::uint32_t>(bytes[i]) << 16) | (static_cast<std::uint32_t>(bytes[i + 1]) << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes may be left over. They fill the high end of the 24-bit group with zero bits
  // below, so the single byte FF becomes "/w==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

void to_json(const BsonValue& value, std::string& out) {
  // There is no default branch: a kind added to BsonType without a case here would append nothing.
  switch (value.type()) {
    case BsonType::MinValue: out += "{\"$minValue\":\"1\"}"; break;
    case BsonType::Null: out += "null"; break;
    case BsonType::Int32: out += std::to_string(*value.as_int32()); break;
    case BsonType::Int64: append_wrapped(out, "$numberLong", std::to_string(*value.as_int64())); break;
    case BsonType::Double: {
      const double d = *value.as_double();
      // JSON has no literal for NaN or the infinities, so they are written as null and can't be
      // told from a real Null.
      out += std::isfinite(d) ? format_double(d) : "null";
      break;
    }
    case BsonType::Decimal: append_wrapped(out, "$numberLong", value.as_decimal()->to_string()); break;
    case BsonType::String:
      out.push_back('"');
      out += *value.as_string();
      out.push_back('"');
      break;
    case BsonType::Document: {
      out.push_back('{');
      bool first = true;
      for (const auto& entry : *value.as_document()) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out += entry.key;
        out += "\":";
        // Recursion goes as deep as the value is nested, and so does the stack use.
        to_json(entry.value, out);
      }
      out.push_back('}');
      break;
    }
    case BsonType::Array: {
      out.push_back('[');
      bool first = true;
      for (const BsonValue& element : *value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        to_json(element, out);
      }
      out.push_back(']');
      break;
    }
    case BsonType::Binary: append_wrapped(out, "$binary", base64_encode(*value.as_binary())); break;
    case BsonType::ObjectId: append_wrapped(out, "$oid", value.as_object_id()->to_hex()); break;
    case BsonType::Guid: append_wrapped(out, "$guid", value.as_guid()->to_hex()); break;
    case BsonType::Boolean: out += *value.as_boolean() ? "true" : "false"; break;
    case BsonType::DateTime: append_wrapped(out, "$date", value.as_date_time()->to_string() + "Z"); break;
    case BsonType::MaxValue: out += "{\"$maxValue\":\"1\"}"; break;
  }
}

std::string to_json(const BsonValue& value) {
  std::string out;
  to_json(value, out);
  return out;
}

}  // namespace litedb::bson
