#pragma once
// Texts that may carry secrets, made fit for the log. Request URIs carry the
// session token, deep links carry repository credentials and request headers,
// and both arrive on command lines; the log file is kept for weeks and pasted
// into problem reports.
//
// A text that parses as an absolute URL loses its user name and password, and
// every query value is replaced by "REDACTED", with two exceptions that keep
// a deep link readable: a value that is itself an http(s) URL is shown redacted
// the same way, and a "headers[]" value keeps its header name
// ("headers[]=Authorization:REDACTED"). A fragment becomes "REDACTED" too.
// Any other text (a path, a word) is returned unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace quelb::logging {

inline constexpr std::string_view kRedacted = "REDACTED";

std::string redact_secrets(std::string_view text);

// The arguments in debug form, each redacted: ["quelb", "link", "diz://…"].
std::string redact_arguments(const std::vector<std::string>& arguments);

}  // namespace quelb::logging
