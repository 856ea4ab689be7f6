#pragma once
// Secrets taken out of texts before they reach a log.

#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kRedacted = "<redacted>";

// A URL, or an HTTP request target ("/auth?token=…"), with its user name and
// password, every query value and the fragment replaced by "<redacted>";
// query keys stay, so the log still says what was asked:
//   https://u:p@host/a?token=1&x#f  →  https://<redacted>@host/a?token=<redacted>&x#<redacted>
std::string redact_url(std::string_view url);

}  // namespace base
