#include "core/repository/remote_repository.hpp"

#include <array>
#include <cstddef>
#include <iterator>

#include <boost/json/monotonic_resource.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/text_escape.hpp"
#include "core/io/safe_name.hpp"
#include "core/json/record.hpp"
#include "core/repository/download.hpp"

namespace brumo_vpm::repository {
namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::repository::remote";

// Each manifest is read into a short-lived tree before it is converted; the
// trees come from one arena that is emptied after every manifest, so reading
// a large document does not go to the allocator for every node.
class Scratch {
 public:
  Scratch() : arena_(first_block_.data(), first_block_.size()) {}
  boost::json::storage_ptr storage() { return boost::json::storage_ptr(&arena_); }
  void reset() { arena_.release(); }

 private:
  alignas(std::max_align_t) std::array<unsigned char, 16384> first_block_;
  boost::json::monotonic_resource arena_;
};

// Reads over a value the view does not use. It is read whole (not skipped) so
// that its nesting is checked like everything else the document is written
// back with.
json::Result<void> discard(json::Reader& r, Scratch& scratch) {
  {
    auto value = r.read_value(json::DuplicateKeys::LastInPlace, scratch.storage());
    if (!value) return std::unexpected(std::move(value.error()));
  }
  scratch.reset();
  return {};
}

json::Result<void> read_url(json::Reader& r, std::optional<url::Url>& out) {
  auto is_null = r.consume_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out.reset();
    return {};
  }
  constexpr std::string_view kExpected = "a string representing an URL";
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::ValueKind::String) return std::unexpected(r.type_error(kExpected));
  auto text = r.read_str(kExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = url::Url::parse(*text);
  if (!parsed)
    return std::unexpected(r.custom(fmt::format("{}: {}", parsed.error().message(), json::debug_quoted(*text))));
  out = std::move(*parsed);
  return {};
}

json::Result<void> expect_object(json::Reader& r, std::string_view expected) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::ValueKind::Object) return std::unexpected(r.type_error(expected));
  return r.begin_object(expected);
}

// A version left out, reported once the view is final.
struct Warning {
  std::string package;
  std::string version;
  std::string message;
};

void emit(const std::vector<Warning>& warnings) {
  for (const auto& w : warnings) {
    base::log_warn(kLogTarget, "Error deserializing package manifest for {}@{}: {}", base::escaped(w.package),
                   w.version, base::escaped(w.message));
  }
}

json::Result<void> read_versions(json::Reader& r, std::string_view package, RemotePackages& out, Scratch& scratch,
                                 std::vector<Warning>& warnings) {
  auto begun = expect_object(r, "a map of versions to package manifests");
  if (!begun) return begun;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    auto version = version::Version::parse(**key);
    if (!version) return std::unexpected(r.invalid_value(json::describe_string(**key), version::Version::kExpecting));
    records::BufferedResult<records::PackageManifest> manifest = std::unexpected(records::BufferedError{});
    {
      auto entry = r.read_value(json::DuplicateKeys::LastInPlace, scratch.storage());
      if (!entry) return std::unexpected(std::move(entry.error()));
      manifest = records::PackageManifest::deserialize_buffered(*entry);
    }
    scratch.reset();
    if (manifest) {
      // The name becomes a folder name when the version is installed.
      if (auto safe = io::check_safe_path_component(manifest->name, "package name"); !safe) {
        manifest = std::unexpected(records::BufferedError{safe.error().message()});
      }
    }
    auto found = out.versions.find(*version);
    if (!manifest) {
      warnings.push_back({std::string(package), version->to_string(), std::move(manifest.error().message)});
      // The same key written again replaces the earlier member of the
      // document, so the version it gave is gone as well.
      if (found != out.versions.end() && found->first.build == version->build) out.versions.erase(found);
      continue;
    }
    if (found != out.versions.end()) {
      found->second = std::move(*manifest);
    } else {
      out.versions.emplace(std::move(*version), std::move(*manifest));
    }
  }
}

json::Result<void> read_package(json::Reader& r, std::string_view name, RemotePackages& out, Scratch& scratch,
                                std::vector<Warning>& warnings) {
  auto begun = expect_object(r, "a map of package versions");
  if (!begun) return begun;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    if (**key == "versions") {
      out.versions.clear();
      auto done = read_versions(r, name, out, scratch, warnings);
      if (!done) return done;
    } else {
      auto done = discard(r, scratch);
      if (!done) return done;
    }
  }
}

// One member of "packages"; false after the closing brace.
json::Result<bool> read_package_member(json::Reader& r, records::OrderedMap<RemotePackages>& out, Scratch& scratch,
                                       std::vector<Warning>& warnings) {
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return false;
  std::string name(**key);
  RemotePackages package;
  auto done = read_package(r, name, package, scratch, warnings);
  if (!done) return std::unexpected(std::move(done.error()));
  out.insert_or_assign(std::move(name), std::move(package));
  return true;
}

// A large document's packages are read in parts side by side: a repository
// of many megabytes otherwise took as long alone as all the others together.
//
// The parts end at separators guessed from the text: a comma, then a key
// whose value is an object that starts with "versions", the usual form of a
// package entry. A guess can be wrong (an object deeper down may have the same
// form), so nothing of a part is kept unless the part before it, read from a
// separator already proven, ended exactly there. The first part is read by the
// owner's reader from where it stands, so the chain starts from the real text.
// Where the chain breaks, the owner reads on from the last proven separator as
// if nothing had been shared out: the result, its warnings and its errors are
// those of reading the whole in order. (Only running out of memory differs: a
// guessed part that would be thrown away can still fail the read with it.)

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The separator before the package entry whose "versions" key begins at
// `versions`, or npos when the text there does not have that form.
std::size_t separator_before(std::string_view text, std::size_t versions) {
  std::size_t p = versions;
  auto back_over = [&](char c) {
    while (p > 0 && is_json_space(text[p - 1])) --p;
    if (p == 0 || text[p - 1] != c) return false;
    --p;
    return true;
  };
  if (!back_over('{') || !back_over(':') || !back_over('"') || p == 0) return std::string_view::npos;
  std::size_t opening = text.rfind('"', p - 1);
  if (opening == std::string_view::npos || opening == 0 || text[opening - 1] == '\\') return std::string_view::npos;
  p = opening;
  if (!back_over(',')) return std::string_view::npos;
  return p;
}

// The first separator after `from` that looks like one between package
// entries, or npos.
std::size_t find_separator(std::string_view text, std::size_t from) {
  constexpr std::string_view kVersions = "\"versions\"";
  for (std::size_t at = text.find(kVersions, from); at != std::string_view::npos; at = text.find(kVersions, at + 1)) {
    std::size_t separator = separator_before(text, at);
    if (separator != std::string_view::npos && separator > from) return separator;
  }
  return std::string_view::npos;
}

// Separators splitting the text after `from` into parts of about
// `part_bytes`; none for a text shorter than two parts.
std::vector<std::size_t> plan_parts(std::string_view text, std::size_t from, std::size_t part_bytes) {
  std::vector<std::size_t> separators;
  if (part_bytes == 0 || from >= text.size() || (text.size() - from) / 2 < part_bytes) return separators;
  const std::size_t parts = (text.size() - from) / part_bytes;
  const std::size_t size = (text.size() - from) / parts;
  std::size_t last = from;
  for (std::size_t i = 1; i < parts; ++i) {
    std::size_t separator = find_separator(text, std::max(last, from + i * size));
    if (separator == std::string_view::npos) break;
    separators.push_back(separator);
    last = separator;
  }
  return separators;
}

enum class PartEnd {
  AtSeparator,  // the next byte is the separator: it is proven
  Passed,       // a member ran over it: it was no separator of this object
  ObjectEnded,  // the object closed before it
};

// Reads members of "packages" into `out` until the next byte is `separator`.
// At least one member comes first: only a reader that has just read a member
// proves that a comma after it separates members (a comma before the first
// member is malformed).
json::Result<PartEnd> read_members_up_to(json::Reader& r, std::size_t separator,
                                         records::OrderedMap<RemotePackages>& out, Scratch& scratch,
                                         std::vector<Warning>& warnings) {
  for (;;) {
    auto more = read_package_member(r, out, scratch, warnings);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return PartEnd::ObjectEnded;
    if (r.next_byte_at(separator)) return PartEnd::AtSeparator;
    if (r.offset() > separator) return PartEnd::Passed;
  }
}

struct Part {
  std::size_t begin = 0;  // the separator before its first member
  std::size_t end = 0;    // the separator after its last member
  bool proven = false;    // every member up to `end` read
  records::OrderedMap<RemotePackages> packages;
  std::vector<Warning> warnings;
};

json::Result<void> read_packages(json::Reader& r, records::OrderedMap<RemotePackages>& out, Scratch& scratch,
                                 std::vector<Warning>& warnings, std::size_t part_bytes) {
  out.clear();
  auto begun = expect_object(r, "a map of package names to package versions");
  if (!begun) return begun;

  const std::vector<std::size_t> separators = plan_parts(r.text(), r.offset(), part_bytes);
  if (!separators.empty()) {
    // Part 0 is the owner's: read by `r` into `out` and `warnings`, its error
    // is the document's.
    std::vector<Part> parts(separators.size());
    for (std::size_t i = 1; i < parts.size(); ++i) {
      parts[i].begin = separators[i - 1];
      parts[i].end = separators[i];
    }
    const std::size_t depth = r.depth();
    json::Result<PartEnd> first = PartEnd::Passed;
    (void)base::tasks::fan_out(base::tasks::shared_pool(), parts.size(), {}, [&](std::size_t index) {
      if (index == 0) {
        first = read_members_up_to(r, separators[0], out, scratch, warnings);
        return;
      }
      Part& part = parts[index];
      Scratch own;
      // The text ends at the part's own separator: a part that started at a
      // wrong guess fails there instead of reading on through the document.
      json::Reader reader(r.text().substr(0, part.end + 1), part.begin, depth);
      auto ended = read_members_up_to(reader, part.end, part.packages, own, part.warnings);
      part.proven = ended && *ended == PartEnd::AtSeparator;
    });
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first == PartEnd::ObjectEnded) return {};
    for (std::size_t i = 1; *first == PartEnd::AtSeparator && i < parts.size() && parts[i].proven; ++i) {
      for (auto& [name, package] : parts[i].packages.take_entries()) {
        out.insert_or_assign(std::move(name), std::move(package));
      }
      std::move(parts[i].warnings.begin(), parts[i].warnings.end(), std::back_inserter(warnings));
      r.skip_members_to(parts[i].end);
    }
  }
  // The rest in order, to the object's end.
  auto rest = read_members_up_to(r, std::string_view::npos, out, scratch, warnings);
  if (!rest) return std::unexpected(std::move(rest.error()));
  return {};
}

// After the opening brace.
json::Result<ParsedRepository> read_parsed(json::Reader& r, std::vector<Warning>& warnings, std::size_t part_bytes) {
  Scratch scratch;
  ParsedRepository parsed;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    json::Result<void> done;
    if (**key == "name") {
      done = json::into(parsed.name)(r);
    } else if (**key == "url") {
      done = read_url(r, parsed.url);
    } else if (**key == "id") {
      done = json::into(parsed.id)(r);
    } else if (**key == "packages") {
      done = read_packages(r, parsed.packages, scratch, warnings, part_bytes);
    } else {
      done = discard(r, scratch);
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return parsed;
}

// Sets `key` to a string: in place when the member exists, else at the end.
void set_member(boost::json::object& object, std::string_view key, std::string_view value) {
  if (auto* existing = object.if_contains(key)) {
    *existing = value;
  } else {
    object.emplace(key, value);
  }
}

}  // namespace

json::Result<RemoteRepository> RemoteRepository::read(json::Reader& reader, std::shared_ptr<const std::string> buffer,
                                                      bool* reader_spent, std::size_t part_bytes) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  std::size_t start = reader.offset();
  auto begun = reader.begin_object("a map");
  if (!begun) return std::unexpected(std::move(begun.error()));
  std::vector<Warning> warnings;
  auto parsed = read_parsed(reader, warnings, part_bytes);
  if (!parsed) {
    if (reader_spent) {
      if (auto recovered = read_collapsed(buffer, start, part_bytes)) {
        *reader_spent = true;
        return std::move(*recovered);
      }
    }
    return std::unexpected(std::move(parsed.error()));
  }
  emit(warnings);
  RemoteRepository repository;
  repository.text_ = std::string_view(*buffer).substr(start, reader.offset() - start);
  repository.buffer_ = std::move(buffer);
  repository.parsed_ = std::move(*parsed);
  return repository;
}

std::optional<RemoteRepository> RemoteRepository::read_collapsed(const std::shared_ptr<const std::string>& buffer,
                                                                 std::size_t start, std::size_t part_bytes) {
  std::string_view rest = std::string_view(*buffer).substr(start);
  {
    json::Reader probe(rest);
    auto strict = probe.read_value(json::DuplicateKeys::Error);
    if (strict || !strict.error().message().starts_with("duplicate field")) return std::nullopt;
  }
  json::Reader collapse(rest);
  auto value = collapse.read_value(json::DuplicateKeys::LastInPlace);
  if (!value || !value->is_object()) return std::nullopt;
  const std::string compact = json::write(*value, json::Layout::Compact);
  json::Reader again(compact);
  if (!again.begin_object("a map")) return std::nullopt;
  std::vector<Warning> warnings;
  auto parsed = read_parsed(again, warnings, part_bytes);
  if (!parsed) return std::nullopt;
  emit(warnings);
  RemoteRepository repository;
  // The document stays the text as received; it is collapsed the same way
  // whenever it is written.
  repository.text_ = rest.substr(0, collapse.offset());
  repository.buffer_ = buffer;
  repository.parsed_ = std::move(*parsed);
  return repository;
}

base::IoResult<RemoteRepository> RemoteRepository::parse(std::string text, std::size_t part_bytes) {
  auto buffer = std::make_shared<const std::string>(std::move(text));
  json::Reader reader(*buffer);
  bool spent = false;
  auto repository = read(reader, buffer, &spent, part_bytes);
  if (!repository) return std::unexpected(repository.error().to_io_error());
  return std::move(*repository);
}

base::IoResult<RemoteRepository> RemoteRepository::parse(const boost::json::object& document) {
  return parse(json::write(boost::json::value(document), json::Layout::Compact));
}

void RemoteRepository::set_url_if_none(const url::Url& url) {
  if (!parsed_.url) {
    parsed_.url = url;
    filled_.emplace_back("url", url.href());
  }
  if (!parsed_.id) {
    parsed_.id = parsed_.url->href();
    filled_.emplace_back("id", *parsed_.id);
  }
}

void RemoteRepository::set_id_if_none(std::string_view id) {
  if (parsed_.id) return;
  parsed_.id = std::string(id);
  filled_.emplace_back("id", std::string(id));
}

base::IoResult<boost::json::object> RemoteRepository::document() const {
  boost::json::object object;
  if (!text_.empty()) {
    auto value = json::parse_value(text_, json::DuplicateKeys::LastInPlace);
    if (!value) return std::unexpected(value.error().to_io_error());
    if (!value->is_object())
      return base::io_error(base::IoErrorKind::InvalidData, "repository document is not an object");
    object = std::move(value->as_object());
  }
  for (const auto& [key, member] : filled_) set_member(object, key, member);
  return object;
}

base::IoResult<void> RemoteRepository::write(json::Writer& writer) const {
  auto object = document();
  if (!object) return std::unexpected(std::move(object.error()));
  writer.value(boost::json::value(std::move(*object)));
  return {};
}

base::IoResult<RepositoryDownload> download_repository_with_etag(const http::HttpClient& client, const url::Url& url,
                                                                 const http::HeaderList& headers,
                                                                 const std::optional<std::string>& etag) {
  auto fetched = download_document_with_etag(client, url.href(), headers, etag);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (std::holds_alternative<http::NotModified>(*fetched)) return RepositoryDownload(http::NotModified{});
  auto& document = std::get<DownloadedDocument>(*fetched);
  auto repository = RemoteRepository::parse(std::move(document.bytes));
  if (!repository) return std::unexpected(std::move(repository.error()));
  repository->set_url_if_none(url);
  return RepositoryDownload(DownloadedRepository{std::move(*repository), std::move(document.etag)});
}

base::IoResult<DownloadedRepository> download_repository(const http::HttpClient& client, const url::Url& url,
                                                         const http::HeaderList& headers) {
  auto result = download_repository_with_etag(client, url, headers, std::nullopt);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::get<DownloadedRepository>(std::move(*result));
}

}  // namespace brumo_vpm::repository
