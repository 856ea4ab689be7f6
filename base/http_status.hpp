#pragma once
// HTTP status codes as people read them: the number and the reason phrase the
// HTTP standards give it. Codes that only some servers or proxies use (499,
// 599, ...) have no standard phrase, so nothing made up is shown for them.

#include <optional>
#include <string>
#include <string_view>

namespace base {

// "Not Found" for 404; nothing for a number the standards give no phrase.
std::optional<std::string_view> http_reason_phrase(int status);

// "404 Not Found", or "599 <unknown status code>" for a number without one.
std::string http_status_text(int status);

}  // namespace base
