/*
 * Makes the content policy of a served page and edits its HTML to suit: a random nonce is drawn,
 * named in the policy and written into a meta element, and preload comments become links for the
 * page they name. The same nonce must go to document_policy() and with_nonce_meta(), or the styles
 * the page adds are blocked. The HTML is searched as text, not parsed, so a missing or unclosed
 * tag leads to a fallback position, not an error.
 */
#include "app/server/document.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/random.hpp"

namespace quelb::server {

namespace {

constexpr std::size_t kNonceBytes = 16;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where the meta element goes: just after the head's start tag, else after
// the doctype (an element before it would switch the page to quirks mode).
std::size_t meta_position(std::string_view html) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const std::string_view rest = html.substr(at);
    // A rest of exactly five characters is skipped so that rest[5] below exists.
    if (!starts_with_ignoring_case(rest, "<head") || rest.size() == 5) continue;
    const char next = rest[5];
    if (next != '>' && next != '/' && !is_html_space(next)) continue;  // <header>
    const std::size_t end = html.find('>', at);
    return end == std::string_view::npos ? html.size() : end + 1;
  }
  std::size_t start = 0;
  while (start < html.size() && is_html_space(html[start])) ++start;
  if (starts_with_ignoring_case(html.substr(start), "<!doctype")) {
    const std::size_t end = html.find('>', start);
    return end == std::string_view::npos ? html.size() : end + 1;
  }
  return 0;
}

constexpr std::string_view kPreloadOpen = "<!--preload ";
constexpr std::string_view kCommentClose = "-->";

std::string_view without_trailing_slash(std::string_view path) {
  // A lone "/" stays as it is, so the root page keeps a path of its own.
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

base::IoResult<std::string> make_style_nonce() {
  std::array<std::uint8_t, kNonceBytes> bytes{};
  if (auto filled = base::fill_random(bytes); !filled) return std::unexpected(filled.error());
  // Base64 has no quotes or angle brackets, so the nonce goes into the policy and the attribute
  // unescaped.
  return base::base64_encode(bytes);
}

std::string document_policy(std::string_view nonce) {
  return fmt::format(
      "default-src 'self'; style-src 'self' 'nonce-{}'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
      nonce);
}

std::string with_nonce_meta(std::string_view html, std::string_view nonce) {
  const std::size_t at = meta_position(html);
  std::string out;
  // The markup around the nonce takes 38 characters, so 48 leaves room and the string need not
  // grow.
  out.reserve(html.size() + nonce.size() + 48);
  out.append(html.substr(0, at));
  fmt::format_to(std::back_inserter(out), "<meta property=\"csp-nonce\" content=\"{}\">", nonce);
  out.append(html.substr(at));
  return out;
}

std::string with_page_preloads(std::string_view html, std::string_view path) {
  const std::string_view page = without_trailing_slash(path);
  std::string out;
  out.reserve(html.size());
  // Everything before done has been dealt with; the search goes on from there, and the tail is
  // copied after the loop.
  std::size_t done = 0;
  for (std::size_t at = html.find(kPreloadOpen); at != std::string_view::npos; at = html.find(kPreloadOpen, done)) {
    const std::size_t close = html.find(kCommentClose, at);
    // An unclosed note is left to the final append, which copies it unchanged.
    if (close == std::string_view::npos) break;
    const std::string_view note = html.substr(at + kPreloadOpen.size(), close - at - kPreloadOpen.size());
    const std::size_t space = note.find(' ');
    out.append(html.substr(done, at - done));
    // For "/projects <link>" the space is at 9; a request for /projects/ matches the name before
    // it, and "<link>" replaces the whole comment. A note without a space, or for another page, is
    // copied as it was.
    if (space != std::string_view::npos && without_trailing_slash(note.substr(0, space)) == page) {
      out.append(note.substr(space + 1));
    } else {
      out.append(html.substr(at, close + kCommentClose.size() - at));
    }
    done = close + kCommentClose.size();
  }
  out.append(html.substr(done));
  return out;
}

}  // namespace quelb::server
