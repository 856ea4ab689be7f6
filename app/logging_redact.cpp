/*
 * Rewrites URLs so they can be logged, with the public functions at the end and the work done in
 * the unnamed namespace. An argument list is handled one text at a time; a text that parses as a
 * URL goes through redact_url, which hands its query to redact_query. That calls redact_url again
 * for a link held in a value, and the depth passed along ends this after one level.
 */
#include "app/logging_redact.hpp"

#include "core/json/error.hpp"
#include "core/url/form_urlencoded.hpp"
#include "core/url/url.hpp"

namespace quelb::logging {

namespace form = brumo_vpm::url::form_urlencoded;
using brumo_vpm::url::Url;

namespace {

std::string redact_url(Url url, int depth);

// Escapes only what would change how the query splits or decodes, so a
// logged link reads like the one that was given.
void append_value(std::string& out, std::string_view value) {
  // The byte must be unsigned: as a negative char, a UTF-8 byte would pass the <= 0x20 test and
  // index kHex out of range.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (c == '%' || c == '&' || c == '#' || c == '+' || c <= 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::string redact_query(std::string_view query, int depth) {
  std::string out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view sequence = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Skipping empty pieces also ensures that the parse below yields a pair for front().
    if (sequence.empty()) continue;
    if (!out.empty()) out.push_back('&');
    auto equals = sequence.find('=');
    std::string_view raw_name = sequence.substr(0, equals);
    out.append(raw_name);
    out.push_back('=');
    // Names are compared decoded, so "headers%5B%5D" matches too, while the output keeps the raw
    // spelling.
    std::vector<form::Pair> decoded = form::parse(sequence);
    const std::string& name = decoded.front().first;
    const std::string& value = decoded.front().second;
    if (name == "headers[]") {
      auto colon = value.find(':');
      if (colon != std::string::npos) append_value(out, std::string_view(value).substr(0, colon + 1));
      out.append(kRedacted);
      continue;
    }
    // The inner link was decoded, so its own separators are escaped again: an inner "k=1&j=2"
    // becomes "k=REDACTED%26j=REDACTED" and stays one outer value.
    if (depth == 0) {
      if (auto inner = Url::parse(value); inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
        append_value(out, redact_url(std::move(*inner), depth + 1));
        continue;
      }
    }
    out.append(kRedacted);
  }
  return out;
}

std::string redact_url(Url url, int depth) {
  url.set_username("");
  url.set_password(std::nullopt);
  if (auto query = url.query(); query && !query->empty()) {
    std::string redacted = redact_query(*query, depth);
    url.set_query(redacted);
  }
  if (auto fragment = url.fragment(); fragment && !fragment->empty()) url.set_fragment(kRedacted);
  return url.href();
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::string(text);
  return redact_url(std::move(*url), 0);
}

std::string redact_arguments(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out.append(", ");
    // Redaction comes before quoting, since a leading quote would stop the URL from parsing.
    out.append(brumo_vpm::json::debug_quoted(redact_secrets(arguments[i])));
  }
  out.push_back(']');
  return out;
}

}  // namespace quelb::logging
