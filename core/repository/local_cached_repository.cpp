/*
 * Converts a cache file to a LocalCachedRepository and back. Loading runs from load through the
 * text overload of deserialize to read_record_with, which hands each member to its own reader;
 * saving runs from to_file_text through serialize. A document with repeated members can take two
 * passes over the same text: the first leaves the repository in `recovered`, the second takes it
 * from there and reads the other members. A failed read gives an error and no partial record.
 */
#include "core/repository/local_cached_repository.hpp"

#include "core/json/record.hpp"
#include "core/records/headers.hpp"
#include "core/utils/file_utils.hpp"
#include "core/utils/json_file.hpp"

namespace brumo_vpm::repository {
namespace {

// Keeps "no tag" apart from "empty tag": null gives nullopt, {} gives "" because `tag` starts
// empty, and {"etag":"abc"} gives "abc".
json::Result<void> read_brumo(json::Reader& r, std::optional<std::string>& etag) {
  auto is_null = r.consume_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    etag.reset();
    return {};
  }
  std::string tag;
  auto done = json::read_record(r, "BrumoMeta", {}, json::optional("etag", json::into(tag)));
  if (!done) return std::unexpected(std::move(done.error()));
  etag = std::move(tag);
  return {};
}

// `recovered` lets the document be read again with its repeated members
// collapsed (see RemoteRepository::read); once it holds the repository, the
// document is read over and that repository taken.
json::Result<LocalCachedRepository> read_record_with(json::Reader& reader,
                                                     const std::shared_ptr<const std::string>& buffer,
                                                     std::optional<RemoteRepository>* recovered,
                                                     std::size_t part_bytes) {
  std::optional<RemoteRepository> repo;
  records::HeaderMap headers;
  std::optional<std::string> etag;
  auto done = json::read_record(reader, "LocalCachedRepository", {},
                                json::required("repo",
                                               [&](json::Reader& r) -> json::Result<void> {
                                                 // On the second pass the repository is already held,
                                                 // and parsing its text again would fail on the same
                                                 // repeated members. The value must still be skipped
                                                 // to bring the reader to the next member.
                                                 if (recovered && *recovered) {
                                                   auto skipped = r.skip_value();
                                                   if (!skipped) return skipped;
                                                   repo = std::move(**recovered);
                                                   return {};
                                                 }
                                                 bool spent = false;
                                                 // Without `recovered` there is nowhere to keep a
                                                 // repository for a second pass, so no flag is passed
                                                 // and repeated members that stop the read stay an
                                                 // error.
                                                 auto read = RemoteRepository::read(
                                                     r, buffer, recovered ? &spent : nullptr, part_bytes);
                                                 if (!read) return std::unexpected(std::move(read.error()));
                                                 if (spent) {
                                                   *recovered = std::move(*read);
                                                   // The reader stopped partway through the repository
                                                   // and cannot go on to the next member, so an error
                                                   // ends this pass. Its message does not reach the
                                                   // caller: the text overload finds `recovered` filled
                                                   // and reads again.
                                                   return std::unexpected(r.custom("read again"));
                                                 }
                                                 repo = std::move(*read);
                                                 return {};
                                               }),
                                json::optional("headers",
                                               [&](json::Reader& r) -> json::Result<void> {
                                                 auto read = records::read_header_map(r);
                                                 if (!read) return std::unexpected(std::move(read.error()));
                                                 headers = std::move(*read);
                                                 return {};
                                               }),
                                json::optional("brumo", [&](json::Reader& r) { return read_brumo(r, etag); }));
  if (!done) return std::unexpected(std::move(done.error()));
  // "repo" is required, so `repo` is filled once the record has been read; headers and tag may
  // still be empty.
  return LocalCachedRepository{std::move(*repo), std::move(headers), std::move(etag)};
}

}  // namespace

json::Result<LocalCachedRepository> LocalCachedRepository::deserialize(json::Reader& reader,
                                                                       std::shared_ptr<const std::string> buffer) {
  // The reader is the caller's and cannot be started over from here, so no recovery is offered.
  return read_record_with(reader, buffer, nullptr, RemoteRepository::kPartBytes);
}

json::Result<LocalCachedRepository> LocalCachedRepository::deserialize(std::string text, std::size_t part_bytes) {
  // The text moves into shared storage before a reader is made, since both passes and the
  // repository's kept document refer to these bytes.
  auto buffer = std::make_shared<const std::string>(std::move(text));
  std::optional<RemoteRepository> recovered;
  json::Reader reader(*buffer);
  auto record = read_record_with(reader, buffer, &recovered, part_bytes);
  // A failure with `recovered` still empty, such as a malformed "headers", is final and returned
  // as it is.
  if (record || !recovered) return record;
  json::Reader again(*buffer);
  return read_record_with(again, buffer, &recovered, part_bytes);
}

base::IoResult<void> LocalCachedRepository::serialize(json::Writer& writer) const {
  writer.begin_object();
  writer.key("repo");
  auto written = repo.write(writer);
  // A failure leaves the object open in the writer, so its output is unusable; to_file_text drops
  // it.
  if (!written) return written;
  if (!headers.empty()) {
    writer.key("headers");
    records::write_header_map(writer, headers);
  }
  if (etag) {
    writer.key("brumo");
    writer.begin_object();
    // An empty tag is written as {}, which read_brumo turns back into an empty tag.
    if (!etag->empty()) {
      writer.key("etag");
      writer.string(*etag);
    }
    writer.end_object();
  }
  writer.end_object();
  return {};
}

base::IoResult<std::string> LocalCachedRepository::to_file_text() const {
  json::Writer writer(json::Layout::Pretty);
  auto written = serialize(writer);
  if (!written) return std::unexpected(std::move(written.error()));
  return writer.take();
}

base::IoResult<std::optional<LocalCachedRepository>> LocalCachedRepository::load(const io::EnvironmentIo& io,
                                                                                 const std::filesystem::path& path,
                                                                                 Absence absence,
                                                                                 std::size_t part_bytes) {
  auto file = io.open(path);
  if (!file) {
    // Only a missing file counts as absent; another open failure, such as denied access, is
    // returned even when absence is allowed.
    if (absence == Absence::Allowed && file.error().kind() == base::IoErrorKind::NotFound) {
      return std::optional<LocalCachedRepository>();
    }
    return std::unexpected(std::move(file.error()));
  }
  auto read = utils::read_to_end(**file);
  if (!read) return std::unexpected(std::move(read.error()));
  std::string text = std::move(*read);
  // Blankness is judged on the raw bytes: a lone byte-order mark is not blank.
  if (absence == Absence::Allowed && utils::is_nul_or_space_only(text)) return std::optional<LocalCachedRepository>();
  // The mark is three bytes long and must go before parsing. A file holding nothing else becomes
  // empty text here and fails to parse.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  auto record = deserialize(std::move(text), part_bytes);
  if (!record) return std::unexpected(utils::syntax_error_loading(path, record.error()));
  return std::optional<LocalCachedRepository>(std::move(*record));
}

}  // namespace brumo_vpm::repository
