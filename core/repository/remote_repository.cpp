#include "core/repository/remote_repository.hpp"

#include <array>
#include <cstddef>

#include <boost/json/monotonic_resource.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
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
  if (!parsed) return std::unexpected(r.custom(fmt::format("{}: {}", parsed.error().message(), json::debug_quoted(*text))));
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

json::Result<void> read_packages(json::Reader& r, records::OrderedMap<RemotePackages>& out, Scratch& scratch,
                                 std::vector<Warning>& warnings) {
  out.clear();
  auto begun = expect_object(r, "a map of package names to package versions");
  if (!begun) return begun;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    std::string name(**key);
    RemotePackages package;
    auto done = read_package(r, name, package, scratch, warnings);
    if (!done) return done;
    out.insert_or_assign(std::move(name), std::move(package));
  }
}

// After the opening brace.
json::Result<ParsedRepository> read_parsed(json::Reader& r, std::vector<Warning>& warnings) {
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
      done = read_packages(r, parsed.packages, scratch, warnings);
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
                                                      bool* reader_spent) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  std::size_t start = reader.offset();
  auto begun = reader.begin_object("a map");
  if (!begun) return std::unexpected(std::move(begun.error()));
  std::vector<Warning> warnings;
  auto parsed = read_parsed(reader, warnings);
  if (!parsed) {
    if (reader_spent) {
      if (auto recovered = read_collapsed(buffer, start)) {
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
                                                                  std::size_t start) {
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
  auto parsed = read_parsed(again, warnings);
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

base::IoResult<RemoteRepository> RemoteRepository::parse(std::string text) {
  auto buffer = std::make_shared<const std::string>(std::move(text));
  json::Reader reader(*buffer);
  bool spent = false;
  auto repository = read(reader, buffer, &spent);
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
    if (!value->is_object()) return base::io_error(base::IoErrorKind::InvalidData, "repository document is not an object");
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
