/*
 * Reads and writes the repository list text, one entry per line. parse cuts the text into lines,
 * drops comments and outer white space, and hands the rest to parse_line, which takes an http or
 * https URL as it stands and passes a "diz" link on to parse_add_repo_link. A refusal at either
 * level comes back as nullopt, and parse turns it into an unparsable line, so one bad line never
 * stops the others.
 */
#include "core/repository/repositories_file.hpp"

#include <optional>

#include "base/log.hpp"
#include "base/text_escape.hpp"
#include "base/unicode.hpp"
#include "core/url/form_urlencoded.hpp"

namespace brumo_vpm::repositories_file {
namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::repositories_file";
constexpr std::string_view kAddRepoBase = "diz://vpm/addRepo";

bool is_http(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

std::optional<RepositoryListEntry> parse_add_repo_link(const url::Url& link) {
  // The host of a non-special scheme is kept as written, so "VPM" is not "vpm".
  if (link.host_str() != std::optional<std::string_view>("vpm") || link.path() != "/addRepo") return std::nullopt;
  std::optional<url::Url> repo_url;
  records::OrderedMap<std::string> headers;
  for (auto& [name, value] : url::form_urlencoded::parse(link.query().value_or(""))) {
    if (name == "url") {
      // A second "url" refuses the link instead of choosing between the two.
      if (repo_url) return std::nullopt;
      auto parsed = url::Url::parse(value);
      if (!parsed || !is_http(*parsed)) return std::nullopt;
      repo_url = std::move(*parsed);
    } else if (name == "headers[]") {
      // Only the first colon separates: "X-Key:a:b" gives the name "X-Key" and the value "a:b".
      // Nothing is trimmed, so a space after the colon stays in the value. A name given twice
      // keeps its last value.
      auto colon = value.find(':');
      if (colon == std::string::npos) return std::nullopt;
      headers.insert_or_assign(value.substr(0, colon), value.substr(colon + 1));
    } else {
      base::log_error(kLogTarget, "Unknown query parameter: {}", base::escaped(name));
    }
  }
  if (!repo_url) return std::nullopt;
  return RepositoryListEntry{std::move(*repo_url), std::move(headers)};
}

std::optional<RepositoryListEntry> parse_line(std::string_view line) {
  auto parsed = url::Url::parse(line);
  if (!parsed) return std::nullopt;
  if (is_http(*parsed)) return RepositoryListEntry{std::move(*parsed), {}};
  if (parsed->scheme() == "diz") return parse_add_repo_link(*parsed);
  return std::nullopt;
}

}  // namespace

ParsedRepositoryList parse(std::string_view text) {
  ParsedRepositoryList result;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a line feed left, `end` is npos and `end + 1` would wrap to 0; the text would never
    // shrink and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = base::unicode::trim_white_space(line);
    if (line.empty()) continue;
    if (auto entry = parse_line(line)) {
      result.repositories.push_back(std::move(*entry));
    } else {
      result.unparsable_lines.emplace_back(line);
    }
  }
  return result;
}

void append_line(std::string& out, const url::Url& url, const records::OrderedMap<std::string>& headers) {
  if (headers.empty()) {
    out += url.href();
  } else {
    out += kAddRepoBase;
    out += "?url=";
    url::form_urlencoded::byte_serialize_append(out, url.href());
    for (const auto& [name, value] : headers) {
      out += '&';
      url::form_urlencoded::byte_serialize_append(out, "headers[]");
      out += '=';
      // Encoding name and value together turns '&', '#' and line feeds in them into percent
      // escapes, so the header stays one parameter on one line.
      url::form_urlencoded::byte_serialize_append(out, name + ":" + value);
    }
  }
  out += '\n';
}

}  // namespace brumo_vpm::repositories_file
