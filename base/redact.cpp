/*
 * Rebuilds a URL from left to right with its secret parts replaced. The fragment is cut off first,
 * then the authority is copied without its user information, and the path is copied as it stands
 * before the query goes through pair by pair.
 */
#include "base/redact.hpp"

namespace base {

namespace {

void append_redacted_query(std::string& out, std::string_view query) {
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The first "=" ends the key, so in "a=1=2" the whole "1=2" is replaced.
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      out += pair;
    } else {
      out += pair.substr(0, equals + 1);
      out += kRedacted;
    }
    if (end == std::string_view::npos) return;
    out += '&';
    query.remove_prefix(end + 1);
  }
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  out.reserve(url.size() + 16);

  std::string_view rest = url;
  const std::size_t fragment = rest.find('#');
  const bool has_fragment = fragment != std::string_view::npos;
  if (has_fragment) rest = rest.substr(0, fragment);

  if (const std::size_t scheme_end = rest.find("://");
      scheme_end != std::string_view::npos && rest.find_first_of("/?") > scheme_end) {
    const std::size_t authority_start = scheme_end + 3;
    const std::size_t authority_end = std::min(rest.find_first_of("/?", authority_start), rest.size());
    const std::string_view authority = rest.substr(authority_start, authority_end - authority_start);
    out += rest.substr(0, authority_start);
    // The last "@" ends the user information, so a password that itself contains "@" is replaced
    // whole.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out += kRedacted;
      out += authority.substr(at);
    } else {
      out += authority;
    }
    rest.remove_prefix(authority_end);
  }

  const std::size_t query = rest.find('?');
  out += rest.substr(0, query);
  if (query != std::string_view::npos) {
    out += '?';
    append_redacted_query(out, rest.substr(query + 1));
  }
  if (has_fragment) {
    out += '#';
    if (fragment + 1 < url.size()) out += kRedacted;
  }
  return out;
}

}  // namespace base
