#pragma once
// The one-line description of the operating system that the settings page and
// problem reports show: PRETTY_NAME of os-release and the kernel release,
// "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)". Computed once per process.

#include <optional>
#include <string>
#include <string_view>

namespace quelb::platform {

// "{pretty name} ({kernel release})"; without a pretty name "Linux {release}";
// a pretty name alone when the release is unknown; "Unknown" without either.
std::string describe_os(std::optional<std::string_view> pretty_name, std::optional<std::string_view> kernel_release);

// The value of PRETTY_NAME in os-release text (shell-style assignments, the
// value optionally in double or single quotes, backslash escapes inside double
// quotes); nullopt when it is missing or empty.
std::optional<std::string> os_release_pretty_name(std::string_view os_release);

// From /etc/os-release (else /usr/lib/os-release) and uname; the first call
// computes it, later calls from any thread answer the same text.
const std::string& os_info();

// The kind of system and the machine the program was built for, as the
// start-up information gives them.
inline constexpr std::string_view kOsType = "Linux";
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

}  // namespace quelb::platform
