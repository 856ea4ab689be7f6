#pragma once
// The repository list file: one repository per line, either its URL or, when it
// needs request headers, an add-repository link
// "diz://vpm/addRepo?url=...&headers%5B%5D=Name%3AValue". Users export their
// repositories to it and import it elsewhere (or type one by hand), so the
// reader is forgiving: blank lines and "#" comments are skipped and a line it
// cannot read is handed back for the user to see instead of failing the file.

#include <string>
#include <string_view>
#include <vector>

#include "core/records/headers.hpp"
#include "core/records/ordered_map.hpp"
#include "core/url/url.hpp"

namespace brumo_vpm::repositories_file {

struct RepositoryListEntry {
  url::Url url;  // http or https
  records::HeaderMap headers;
};

struct ParsedRepositoryList {
  std::vector<RepositoryListEntry> repositories;
  // Each as its text without the comment and surrounding white space.
  std::vector<std::string> unparsable_lines;
};

// Never fails as a whole. An unknown parameter of an add-repository link is
// logged at Error and ignored.
ParsedRepositoryList parse(std::string_view text);

// Appends the line of one repository, LF included: the URL alone when there are
// no headers, else the add-repository link carrying the URL and every header in
// order (a header as "name:value", form-urlencoded).
void append_line(std::string& out, const url::Url& url, const records::HeaderMap& headers);

}  // namespace brumo_vpm::repositories_file
