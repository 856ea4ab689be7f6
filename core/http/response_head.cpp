#include "core/http/response_head.hpp"

namespace brumo_vpm::http {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

ResponseHead::Line ResponseHead::feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response: whatever came before (an interim answer, a proxy's
    // answer to CONNECT) is not the server's.
    status_ = 0;
    reason_.clear();
    headers_.clear();
    complete_ = false;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return Line::Part;
    std::string_view rest = line.substr(space + 1);
    if (rest.size() < 3) return Line::Part;
    int status = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (rest[i] < '0' || rest[i] > '9') return Line::Part;
      status = status * 10 + (rest[i] - '0');
    }
    if (status < 100 || (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\r' && rest[3] != '\n')) return Line::Part;
    status_ = status;
    reason_ = trim_blanks(rest.substr(3));
    return Line::Part;
  }
  // Trailers of a chunked body arrive after the head was taken.
  if (complete_) return Line::Part;
  if (line.empty() || line == "\r\n" || line == "\n") {
    if (status_ < 200) return Line::Part;
    complete_ = true;
    return Line::Complete;
  }
  if (status_ == 0) return Line::Part;
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous value.
    if (!headers_.empty()) {
      std::string_view more = trim_blanks(line);
      if (!more.empty()) {
        auto& value = headers_.back().second;
        if (!value.empty()) value.push_back(' ');
        value.append(more);
      }
    }
    return Line::Part;
  }
  if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers_.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }
  return Line::Part;
}

}  // namespace brumo_vpm::http
