#pragma once
// Path rules as pure string functions. `windows` holds the Windows rules so they
// can be applied (and tested) on any platform: zip entry names and stored project
// paths must be judged the way Windows would judge them. `posix` holds the rules
// of this platform's own paths; `native` names whichever of the two the build
// targets. Both share one shape: classify, is_absolute, has_root, components,
// join, normalize, parent, file_name, stays_below.
//
// Functions taking std::string_view return views into their argument; the
// argument must outlive them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"

namespace base::paths {

// How a path begins, which decides whether it stands on its own.
enum class PathKind {
  Relative,       // "a\b", ".\a", "" (below the current folder)
  RootRelative,   // "\a": the root of the current drive; not absolute
  DriveRelative,  // "D:a", "D:": the current folder of drive D; not absolute
  DriveAbsolute,  // "C:\a", "C:/a"
  Unc,            // "\\server\share\a", "//server/share"
  Verbatim,       // "\\?\name\a"
  VerbatimUnc,    // "\\?\UNC\server\share\a"
  VerbatimDisk,   // "\\?\C:\a"
  Device,         // "\\.\COM1", "//./pipe"
  Absolute,       // POSIX only: "/a"
};

std::string_view to_string(PathKind kind);

enum class PrefixKind { Verbatim, VerbatimUnc, VerbatimDisk, Device, Unc, Disk };

// The prefix of a Windows path, e.g. "C:", "\\server\share", "\\?\C:".
struct Prefix {
  PrefixKind kind;
  std::string_view text;  // as written, including its own separators
  bool is_verbatim() const {
    return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUnc || kind == PrefixKind::VerbatimDisk;
  }
  // Only a bare drive ("C:") lacks a root of its own.
  bool has_implicit_root() const { return kind != PrefixKind::Disk; }
  bool operator==(const Prefix&) const = default;
};

enum class ComponentKind { Prefix, RootDir, CurDir, ParentDir, Normal };

struct Component {
  ComponentKind kind;
  // The component as written; RootDir is the separator it was written with.
  std::string_view text;
  std::optional<Prefix> prefix;  // set for ComponentKind::Prefix
  bool operator==(const Component&) const = default;
};

namespace windows {

inline constexpr char separator = '\\';
// Both "/" and "\" separate, except after a verbatim prefix where only "\" does.
constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

std::optional<Prefix> prefix(std::string_view path);
PathKind classify(std::string_view path);
// A drive with a separator after the colon, or a UNC, device or verbatim prefix.
bool is_absolute(std::string_view path);
// A separator right after the prefix (or at the start), or a prefix other than a
// bare drive. "\a" has a root but is not absolute.
bool has_root(std::string_view path);

// Splits the path: repeated separators collapse, "." is dropped except at the
// start of a relative path, ".." is kept. After a verbatim prefix only "\"
// separates and "." is kept, as Windows passes such paths through untouched.
std::vector<Component> components(std::string_view path);

// `path` below `base`. A path with a prefix or an absolute path replaces `base`
// (so "D:x" replaces too: its drive differs from any base it could be put under);
// a root-relative path keeps only the prefix of `base` ("C:\a" + "\b" = "C:\b").
// A separator is put in between unless `base` ends with one or is a bare drive.
std::string join(std::string_view base, std::string_view path);

// Lexical clean-up: separators become "\" (a prefix is kept as written), "." is
// dropped, ".." removes the previous component and never climbs above the root;
// leading ".." of a relative path are dropped as well. "C:/a/./b/../c" gives
// "C:\a\c". Symbolic links are not looked at.
std::string normalize(std::string_view path);

// The path without its last component; nullopt when it ends in a prefix or root
// or is empty. "a" gives "".
std::optional<std::string_view> parent(std::string_view path);
// The last component when it is a normal name (not "..", root or prefix).
std::optional<std::string_view> file_name(std::string_view path);

// No prefix, no root and no ".." component: joined to any base, the path stays
// below that base. Not being absolute is not enough ("D:x", "\x" and "..\x"
// all leave it), so archive entry names and other outside paths need this.
bool stays_below(std::string_view path);

}  // namespace windows

namespace posix {

inline constexpr char separator = '/';
constexpr bool is_separator(char c) { return c == '/'; }

// Relative, or Absolute for a path that starts with "/".
PathKind classify(std::string_view path);
bool is_absolute(std::string_view path);
bool has_root(std::string_view path);
std::vector<Component> components(std::string_view path);
std::string join(std::string_view base, std::string_view path);
std::string normalize(std::string_view path);
std::optional<std::string_view> parent(std::string_view path);
std::optional<std::string_view> file_name(std::string_view path);
bool stays_below(std::string_view path);

}  // namespace posix

#ifdef _WIN32
namespace native = windows;
#else
namespace native = posix;
#endif

// The path as UTF-8 text. Fails with InvalidData when the path's bytes (on
// POSIX) or UTF-16 units (on Windows) are not valid Unicode.
IoResult<std::string> to_utf8(const std::filesystem::path& path);
// For messages: invalid sequences become U+FFFD.
std::string to_utf8_lossy(const std::filesystem::path& path);
std::filesystem::path from_utf8(std::string_view text);

// Lexically normal and without a trailing separator, so that "/a/b/../c/",
// "/a//c" and "/a/c" are one folder. Nothing on disk is looked at.
std::filesystem::path lexically_folder(const std::filesystem::path& path);

}  // namespace base::paths
