/*
 * Takes path text apart and puts it together under Windows or POSIX rules, whichever system it
 * runs on, without touching the file system. The windows and posix functions are thin wrappers
 * that mostly pass a Flavour to shared code. There windows_prefix finds a drive, share or device,
 * components_impl cuts up the rest, and joining, normalizing and the queries build on those
 * pieces. Pieces are views into the input text, which must outlive them. The functions at the end
 * convert between std::filesystem::path and UTF-8.
 */
#include "base/paths.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace base::paths {

std::string_view to_string(PathKind kind) {
  switch (kind) {
    case PathKind::Relative: return "Relative";
    case PathKind::RootRelative: return "RootRelative";
    case PathKind::DriveRelative: return "DriveRelative";
    case PathKind::DriveAbsolute: return "DriveAbsolute";
    case PathKind::Unc: return "Unc";
    case PathKind::Verbatim: return "Verbatim";
    case PathKind::VerbatimUnc: return "VerbatimUnc";
    case PathKind::VerbatimDisk: return "VerbatimDisk";
    case PathKind::Device: return "Device";
    case PathKind::Absolute: return "Absolute";
  }
  return "Relative";
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The two rule sets differ only in their prefixes and separators; everything
// built on components is shared.
enum class Flavour { Windows, Posix };

bool is_sep(Flavour flavour, char c) {
  return flavour == Flavour::Windows ? windows::is_separator(c) : posix::is_separator(c);
}

char main_sep(Flavour flavour) { return flavour == Flavour::Windows ? windows::separator : posix::separator; }

// The next component up to a separator and the text after that separator.
std::pair<std::string_view, std::string_view> split_next(std::string_view path, bool verbatim) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (verbatim ? path[i] == '\\' : windows::is_separator(path[i])) {
      return {path.substr(0, i), path.substr(i + 1)};
    }
  }
  return {path, {}};
}

// The length of "server\share" at the start of `text`. Without a share the
// separator after the server still belongs to the prefix: it is where the share
// would begin, so a root written after it ("\\server\\x") stays a root and
// does not become the share when the path is written out again.
std::size_t unc_server_and_share(std::string_view text, bool verbatim) {
  auto [server, tail] = split_next(text, verbatim);
  // Equal sizes mean that no separator was found. An empty tail would not tell this, because
  // "srv\" has one too.
  if (server.size() == text.size()) return server.size();
  auto [share, ignored] = split_next(tail, verbatim);
  (void)ignored;
  // For "srv\share\x" this is 3 + 1 + 5 = 9, and for "srv\" it is 3 + 1 + 0 = 4, which keeps the
  // separator in the prefix.
  return server.size() + 1 + share.size();
}

std::optional<Prefix> windows_prefix(std::string_view path) {
  // The prefix text is a slice of path, so its size also tells callers where the remainder starts.
  const auto make = [&](PrefixKind kind, std::size_t length) { return Prefix{kind, path.substr(0, length)}; };
  if (path.size() >= 2 && windows::is_separator(path[0]) && windows::is_separator(path[1])) {
    const std::string_view rest = path.substr(2);
    // Only a prefix written with backslashes is verbatim; Windows treats
    // "//?/" as an ordinary share name.
    if (path.starts_with("\\\\?\\")) {
      const std::string_view after = path.substr(4);
      if (after.size() >= 4 && after.starts_with("UNC") && windows::is_separator(after[3])) {
        // The 8 covers "\\?\" and "UNC\", so "\\?\UNC\srv\share\x" has a prefix of 8 + 9 = 17
        // characters.
        return make(PrefixKind::VerbatimUnc, 8 + unc_server_and_share(after.substr(4), true));
      }
      // The drive must be a whole component: "\\?\C:" and "\\?\C:\x" match with a prefix of 6
      // characters, while "\\?\C:x" falls through and is a verbatim prefix named "C:x".
      if (after.size() >= 2 && is_ascii_letter(after[0]) && after[1] == ':' &&
          (after.size() == 2 || after[2] == '\\')) {
        return make(PrefixKind::VerbatimDisk, 6);
      }
      auto [name, ignored] = split_next(after, true);
      (void)ignored;
      return make(PrefixKind::Verbatim, 4 + name.size());
    }
    if (rest.size() >= 2 && rest[0] == '.' && windows::is_separator(rest[1])) {
      auto [name, ignored] = split_next(rest.substr(2), false);
      (void)ignored;
      return make(PrefixKind::Device, 4 + name.size());
    }
    // Windows takes every other path that starts with two separators as UNC,
    // even with the server or the share missing: reading "\\server" as the
    // root-relative "\server" would name a file on the current drive.
    return make(PrefixKind::Unc, 2 + unc_server_and_share(rest, false));
  }
  // Only the letter and colon form the prefix. Whether a separator follows, as in "C:\x" but not
  // in "C:x", is left to has_physical_root.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return make(PrefixKind::Disk, 2);
  return std::nullopt;
}

std::optional<Prefix> prefix_of(Flavour flavour, std::string_view path) {
  // POSIX has no prefixes, so "C:" is an ordinary file name there.
  if (flavour == Flavour::Posix) return std::nullopt;
  return windows_prefix(path);
}

// A separator straight after the prefix (or at the start).
bool has_physical_root(Flavour flavour, std::string_view path, const std::optional<Prefix>& prefix) {
  const std::size_t at = prefix ? prefix->text.size() : 0;
  // A path that ends with its prefix, such as "C:", has no separator left to act as a root.
  if (at >= path.size()) return false;
  if (prefix && prefix->is_verbatim()) return path[at] == '\\';
  return is_sep(flavour, path[at]);
}

bool has_root_impl(Flavour flavour, std::string_view path) {
  const auto prefix = prefix_of(flavour, path);
  // Some prefixes count as rooted even when no separator follows them, so both conditions are
  // asked.
  return has_physical_root(flavour, path, prefix) || (prefix && prefix->has_implicit_root());
}

std::vector<Component> components_impl(Flavour flavour, std::string_view path) {
  std::vector<Component> out;
  const auto prefix = prefix_of(flavour, path);
  std::size_t pos = 0;
  if (prefix) {
    // Only this first component carries a Prefix value; render relies on that when it looks at the
    // front element. "C:\a\.\b" yields the prefix "C:", the root "\", and the names "a" and "b".
    out.push_back({ComponentKind::Prefix, prefix->text, prefix});
    pos = prefix->text.size();
  }
  const bool verbatim = prefix && prefix->is_verbatim();
  const auto separates = [&](char c) { return verbatim ? c == '\\' : is_sep(flavour, c); };
  const bool physical_root = has_physical_root(flavour, path, prefix);
  if (physical_root) {
    out.push_back({ComponentKind::RootDir, path.substr(pos, 1), std::nullopt});
    ++pos;
  }
  const bool rooted = physical_root || (prefix && prefix->has_implicit_root());
  std::string_view rest = path.substr(pos);
  // "./a" keeps its leading "." so that it stays visibly relative; other "."
  // components carry no meaning.
  if (!rooted && !rest.empty() && rest[0] == '.' && (rest.size() == 1 || separates(rest[1]))) {
    out.push_back({ComponentKind::CurDir, rest.substr(0, 1), std::nullopt});
    // Only the dot is removed. The separator after it then yields an empty part, which the loop
    // skips.
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !separates(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    // The separator is dropped along with the part, but the last part may have none, and
    // remove_prefix must not go past the end.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    // Empty parts come from doubled or trailing separators, so "a//b/" gives just "a" and "b".
    if (part.empty()) continue;
    if (part == ".") {
      if (verbatim) out.push_back({ComponentKind::CurDir, part, std::nullopt});
    } else if (part == "..") {
      out.push_back({ComponentKind::ParentDir, part, std::nullopt});
    } else {
      out.push_back({ComponentKind::Normal, part, std::nullopt});
    }
  }
  return out;
}

// Writes components back with the main separator; a prefix stays as written.
std::string render(Flavour flavour, const std::vector<Component>& parts) {
  std::string out;
  // Set directly after a plain drive prefix. Adding a separator there would turn the
  // drive-relative "C:x" into the absolute "C:\x".
  bool bare_drive = false;
  // After a verbatim prefix "/" is part of a name, so a name ending in "/"
  // still needs a "\" before the next one.
  const bool verbatim = !parts.empty() && parts.front().prefix && parts.front().prefix->is_verbatim();
  const auto ends_with_separator = [&] { return verbatim ? out.back() == '\\' : is_sep(flavour, out.back()); };
  for (const auto& part : parts) {
    switch (part.kind) {
      case ComponentKind::Prefix:
        out += part.text;
        bare_drive = part.prefix && part.prefix->kind == PrefixKind::Disk;
        continue;
      // The root is written without checking for a separator before it, because a prefix such as
      // "\\server\" already ends in one and the root must remain a second one.
      case ComponentKind::RootDir: out += main_sep(flavour); break;
      default:
        // Nothing is added after a root or a prefix that already ends in a separator, so "C:\" and
        // "a" give "C:\a".
        if (!out.empty() && !bare_drive && !ends_with_separator()) out += main_sep(flavour);
        out += part.text;
        break;
    }
    bare_drive = false;
  }
  return out;
}

bool is_absolute_impl(Flavour flavour, std::string_view path) {
  if (flavour == Flavour::Posix) return !path.empty() && path[0] == '/';
  return windows::is_absolute(path);
}

std::string join_impl(Flavour flavour, std::string_view base, std::string_view path) {
  const auto path_prefix = prefix_of(flavour, path);
  // A path with any prefix replaces the base completely, even a drive-relative one: joining "C:\a"
  // with "C:x" gives "C:x".
  if (path_prefix || is_absolute_impl(flavour, path)) return std::string(path);

  const auto base_prefix = prefix_of(flavour, base);
  if (base_prefix && base_prefix->is_verbatim() && !path.empty()) {
    // Windows does not clean up verbatim paths, so "." and ".." must not end
    // up in one.
    auto parts = components_impl(flavour, base);
    // The path has no prefix at this point, so it is cut up by the ordinary Windows rules even
    // though the base is verbatim.
    for (const auto& part : components_impl(flavour, path)) {
      switch (part.kind) {
        case ComponentKind::RootDir:
          // The base has a prefix, so element 0 is that prefix and is all that remains before the
          // new root.
          parts.resize(1);
          parts.push_back(part);
          break;
        case ComponentKind::CurDir: break;
        case ComponentKind::ParentDir:
          // A ".." removes a name but never the root or prefix: "\\?\C:\a" joined with "..\..\b"
          // gives "\\?\C:\b".
          if (!parts.empty() && parts.back().kind == ComponentKind::Normal) parts.pop_back();
          break;
        default: parts.push_back(part); break;
      }
    }
    return render(flavour, parts);
  }

  std::string out(base);
  if (has_root_impl(flavour, path)) {
    // Root-relative: keep only the drive or share of the base.
    out.resize(base_prefix ? base_prefix->text.size() : 0);
  } else {
    // A base that is only "C:" gets no separator, so "C:" and "a" give "C:a", still relative to
    // that drive's current folder. "C:a" and "b" do get one and give "C:a\b".
    const bool bare_drive =
        base_prefix && base_prefix->kind == PrefixKind::Disk && base_prefix->text.size() == base.size();
    if (!out.empty() && !is_sep(flavour, out.back()) && !bare_drive) out += main_sep(flavour);
  }
  // The path is appended as written; "." and ".." stay in it until normalize is called.
  out += path;
  return out;
}

std::string normalize_impl(Flavour flavour, std::string_view path) {
  std::vector<Component> out;
  for (const auto& part : components_impl(flavour, path)) {
    switch (part.kind) {
      case ComponentKind::CurDir: break;
      case ComponentKind::ParentDir:
        // A ".." with no name before it is dropped, so "../a" becomes "a" and "C:\..\a" becomes
        // "C:\a". A path with nothing left, such as ".", comes out as an empty string.
        if (!out.empty() && out.back().kind == ComponentKind::Normal) out.pop_back();
        break;
      default: out.push_back(part); break;
    }
  }
  // A relative path whose first name reads as a drive ("./C:x", "a/../C:x")
  // keeps a leading "." so that it does not turn into a drive-relative path.
  if (!out.empty() && out.front().kind == ComponentKind::Normal && prefix_of(flavour, out.front().text)) {
    out.insert(out.begin(), Component{ComponentKind::CurDir, ".", std::nullopt});
  }
  return render(flavour, out);
}

std::optional<std::string_view> parent_impl(Flavour flavour, std::string_view path) {
  const auto parts = components_impl(flavour, path);
  if (parts.empty()) return std::nullopt;
  const auto last = parts.back().kind;
  if (last == ComponentKind::Prefix || last == ComponentKind::RootDir) return std::nullopt;
  // A single name gives an empty view, which differs from the nullopt returned for an empty path,
  // a bare prefix or a root.
  if (parts.size() == 1) return path.substr(0, 0);
  const auto& previous = parts[parts.size() - 2];
  // Component texts point into path, so the pointer difference is an offset. The result ends right
  // after the previous component: "a//b/" gives "a", and "C:\a" gives "C:\" because the root is
  // itself a component. The last component may also be "..", so "a/.." gives "a".
  return path.substr(0, static_cast<std::size_t>(previous.text.data() - path.data()) + previous.text.size());
}

std::optional<std::string_view> file_name_impl(Flavour flavour, std::string_view path) {
  const auto parts = components_impl(flavour, path);
  // Trailing separators and dots have left no component behind in an ordinary path, so "a/" and
  // "a/." both give "a", while "a/.." and a bare root give nothing.
  if (parts.empty() || parts.back().kind != ComponentKind::Normal) return std::nullopt;
  return parts.back().text;
}

bool stays_below_impl(Flavour flavour, std::string_view path) {
  for (const auto& part : components_impl(flavour, path)) {
    // Any ".." is refused, even in "a/../b", where it would not climb out, as are roots and
    // prefixes. An empty path has no components and passes.
    if (part.kind != ComponentKind::Normal && part.kind != ComponentKind::CurDir) return false;
  }
  return true;
}

}  // namespace

namespace windows {

std::optional<Prefix> prefix(std::string_view path) { return windows_prefix(path); }

PathKind classify(std::string_view path) {
  const auto p = windows_prefix(path);
  // The root only decides between kinds for paths without a prefix or with a plain drive: "\a" is
  // RootRelative, "C:\a" is DriveAbsolute and "C:a" is DriveRelative. Other prefixes fix the kind
  // alone.
  const bool root = has_physical_root(Flavour::Windows, path, p);
  if (!p) return root ? PathKind::RootRelative : PathKind::Relative;
  switch (p->kind) {
    case PrefixKind::Disk: return root ? PathKind::DriveAbsolute : PathKind::DriveRelative;
    case PrefixKind::Unc: return PathKind::Unc;
    case PrefixKind::Verbatim: return PathKind::Verbatim;
    case PrefixKind::VerbatimUnc: return PathKind::VerbatimUnc;
    case PrefixKind::VerbatimDisk: return PathKind::VerbatimDisk;
    case PrefixKind::Device: return PathKind::Device;
  }
  return PathKind::Relative;
}

bool is_absolute(std::string_view path) {
  switch (classify(path)) {
    case PathKind::Relative:
    case PathKind::RootRelative:
    // These three still depend on the current folder or drive. Every other kind is absolute,
    // including "\\server" without a share.
    case PathKind::DriveRelative: return false;
    default: return true;
  }
}

bool has_root(std::string_view path) { return has_root_impl(Flavour::Windows, path); }
std::vector<Component> components(std::string_view path) { return components_impl(Flavour::Windows, path); }
std::string join(std::string_view base, std::string_view path) { return join_impl(Flavour::Windows, base, path); }
std::string normalize(std::string_view path) { return normalize_impl(Flavour::Windows, path); }
std::optional<std::string_view> parent(std::string_view path) { return parent_impl(Flavour::Windows, path); }
std::optional<std::string_view> file_name(std::string_view path) { return file_name_impl(Flavour::Windows, path); }
bool stays_below(std::string_view path) { return stays_below_impl(Flavour::Windows, path); }

}  // namespace windows

namespace posix {

PathKind classify(std::string_view path) {
  return is_absolute_impl(Flavour::Posix, path) ? PathKind::Absolute : PathKind::Relative;
}
bool is_absolute(std::string_view path) { return is_absolute_impl(Flavour::Posix, path); }
bool has_root(std::string_view path) { return has_root_impl(Flavour::Posix, path); }
std::vector<Component> components(std::string_view path) { return components_impl(Flavour::Posix, path); }
std::string join(std::string_view base, std::string_view path) { return join_impl(Flavour::Posix, base, path); }
std::string normalize(std::string_view path) { return normalize_impl(Flavour::Posix, path); }
std::optional<std::string_view> parent(std::string_view path) { return parent_impl(Flavour::Posix, path); }
std::optional<std::string_view> file_name(std::string_view path) { return file_name_impl(Flavour::Posix, path); }
bool stays_below(std::string_view path) { return stays_below_impl(Flavour::Posix, path); }

}  // namespace posix

namespace {

#ifdef _WIN32
// Strict UTF-16 to UTF-8: a lone surrogate gives nullopt.
std::optional<std::string> wide_to_utf8(std::wstring_view wide, bool lossy) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t unit = static_cast<char16_t>(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment
        // below then skips the low half.
        unicode::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Complete pairs have already continued the loop, so a surrogate that gets here stands alone.
    // Only the strict mode gives up on it.
    if (unit >= 0xD800 && unit <= 0xDFFF && !lossy) return std::nullopt;
    unicode::append_utf8(out, unit);  // a lone surrogate becomes U+FFFD
  }
  return out;
}
#else
std::string bytes_lossy(std::string_view bytes) { return unicode::utf8_lossy(bytes); }
#endif

}  // namespace

IoResult<std::string> to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  if (auto text = wide_to_utf8(path.native(), false)) return std::move(*text);
#else
  if (unicode::is_valid_utf8(path.native())) return path.native();
#endif
  // The lossy text is used because the path has just failed strict conversion and the message
  // still has to be readable.
  return io_error(IoErrorKind::InvalidData, fmt::format("path is not valid Unicode: {}", to_utf8_lossy(path)));
}

std::string to_utf8_lossy(const std::filesystem::path& path) {
#ifdef _WIN32
  // The only nullopt return needs lossy to be false, so the optional holds a value here.
  return *wide_to_utf8(path.native(), true);
#else
  return bytes_lossy(path.native());
#endif
}

std::filesystem::path from_utf8(std::string_view text) {
  // A char8_t source is taken as UTF-8 on every platform, whereas plain char would be read in the
  // system's narrow encoding on Windows. The bytes are not validated here.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::filesystem::path lexically_folder(const std::filesystem::path& path) {
  std::filesystem::path out = path.lexically_normal();
  // Normalizing "a/b/" or "a/b/." leaves "a/b/", which has no file name, and parent_path then
  // turns it into "a/b". A bare root such as "/" has no relative part and stays as it is.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace base::paths
