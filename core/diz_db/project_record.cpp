/*
 * Wraps one BSON document and reads or writes its fields in place, with no cached copies of the
 * values. Getters look a key up and check the kind of what they find, so a missing field and a
 * wrongly typed one end the same way. Text getters return views into the document, which hold only
 * until that field is written or the record goes away. Setters change this in-memory document
 * alone; storing it in the database is left to the caller, and so is moving LastModified forward,
 * which no other setter does.
 */
#include "core/diz_db/project_record.hpp"

#include "base/paths.hpp"

namespace brumo_vpm::diz_db {
namespace {

using litedb::bson::BsonArray;
using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;
using litedb::bson::DateTime;

// These spellings are what is stored on disk, so changing one would make the values already saved
// under it read as absent.
constexpr std::string_view kPath = "Path";
constexpr std::string_view kUnityVersion = "UnityVersion";
constexpr std::string_view kCreatedAt = "CreatedAt";
constexpr std::string_view kLastModified = "LastModified";
constexpr std::string_view kType = "Type";
constexpr std::string_view kFavorite = "Favorite";
constexpr std::string_view kBrumo = "brumo";
// The keys from here on are looked up inside the sub-document, not at the top level.
constexpr std::string_view kUnityPath = "unity_path";
constexpr std::string_view kCustomUnityArgs = "custom_unity_args";
constexpr std::string_view kCachedUnityVersion = "cached_unity_version";
constexpr std::string_view kUnityRevision = "unity_revision";
constexpr std::string_view kIsValid = "is_valid";

// The view points at the document's own string, not a copy, so callers must not keep it across a
// write to that key.
std::optional<std::string_view> string_in(const BsonDocument& document, std::string_view key) {
  const std::string* text = document.index(key).as_string();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

std::optional<DateTime> date_in(const BsonDocument& document, std::string_view key) {
  const DateTime* time = document.index(key).as_date_time();
  if (time == nullptr) return std::nullopt;
  return *time;
}

}  // namespace

ProjectRecord ProjectRecord::create(std::string_view path, std::optional<version::UnityVersion> unity_version,
                                    ProjectType project_type) {
  // Read once, so that a new record's CreatedAt and LastModified are exactly equal.
  DateTime now = DateTime::now();
  BsonDocument document;
  document.insert(std::string(kPath), BsonValue(path));
  document.insert_optional(std::string(kUnityVersion),
                           unity_version ? std::optional(unity_version->to_string()) : std::nullopt);
  document.insert(std::string(kCreatedAt), BsonValue(now));
  document.insert(std::string(kLastModified), BsonValue(now));
  document.insert(std::string(kType), BsonValue(static_cast<std::int32_t>(project_type)));
  document.insert(std::string(kFavorite), BsonValue(false));
  return ProjectRecord(std::move(document));
}

std::optional<std::string_view> ProjectRecord::path() const { return string_in(document_, kPath); }

std::optional<std::string_view> ProjectRecord::name() const {
  auto stored = path();
  if (!stored) return std::nullopt;
  return base::paths::native::file_name(*stored);
}

ProjectType ProjectRecord::project_type() const {
  // The range is checked before the cast to eight bits: a stored 257 would otherwise wrap to 1 and
  // pass for a real type.
  const std::int32_t* number = document_.index(kType).as_int32();
  if (number == nullptr || *number < 1 || *number > 9) return ProjectType::Unknown;
  return unity_project::project_type_from_number(static_cast<std::uint8_t>(*number)).value_or(ProjectType::Unknown);
}

bool ProjectRecord::favorite() const {
  const bool* flag = document_.index(kFavorite).as_boolean();
  return flag != nullptr && *flag;
}

std::optional<DateTime> ProjectRecord::created_at() const { return date_in(document_, kCreatedAt); }
std::optional<DateTime> ProjectRecord::last_modified() const { return date_in(document_, kLastModified); }

std::optional<version::UnityVersion> ProjectRecord::unity_version() const {
  auto text = string_in(document_, kUnityVersion);
  if (!text) return std::nullopt;
  return version::UnityVersion::parse(*text);
}

std::optional<std::string_view> ProjectRecord::unity_revision() const {
  const BsonDocument* brumo = brumo_if_document();
  auto version = string_in(document_, kUnityVersion);
  if (brumo == nullptr || !version) return std::nullopt;
  auto cached = string_in(*brumo, kCachedUnityVersion);
  // The version may have been changed without the sub-document being updated. With "2022.3.22f1"
  // stored and "2022.3.6f1" cached, the revision belongs to the old version and is withheld.
  if (!cached || *cached != *version) return std::nullopt;
  return string_in(*brumo, kUnityRevision);
}

std::optional<std::string_view> ProjectRecord::unity_path() const {
  const BsonDocument* brumo = brumo_if_document();
  if (brumo == nullptr) return std::nullopt;
  return string_in(*brumo, kUnityPath);
}

// An empty array gives an empty list, which is distinct from none. The strings are copied, so the
// result outlives the record.
std::optional<std::vector<std::string>> ProjectRecord::custom_unity_args() const {
  const BsonDocument* brumo = brumo_if_document();
  if (brumo == nullptr) return std::nullopt;
  const BsonArray* array = brumo->index(kCustomUnityArgs).as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& element : *array) {
    const std::string* text = element.as_string();
    if (text == nullptr) return std::nullopt;
    args.push_back(*text);
  }
  return args;
}

std::optional<bool> ProjectRecord::is_valid() const {
  const BsonDocument* brumo = brumo_if_document();
  if (brumo == nullptr) return std::nullopt;
  const bool* flag = brumo->index(kIsValid).as_boolean();
  if (flag == nullptr) return std::nullopt;
  return *flag;
}

void ProjectRecord::set_favorite(bool favorite) { document_.insert(std::string(kFavorite), BsonValue(favorite)); }

void ProjectRecord::set_unity_version(const version::UnityVersion& unity_version,
                                      std::optional<std::string_view> revision) {
  std::string text = unity_version.to_string();
  document_.insert(std::string(kUnityVersion), BsonValue(text));
  BsonDocument& sub = brumo();
  sub.insert(std::string(kCachedUnityVersion), BsonValue(std::move(text)));
  // Null is written even without a revision: the cached text now matches, so a revision left from
  // the previous version would be reported as this one's.
  sub.insert(std::string(kUnityRevision), revision ? BsonValue(*revision) : BsonValue::null());
}

void ProjectRecord::set_unity_path(std::string_view path) { brumo().insert(std::string(kUnityPath), BsonValue(path)); }

// Looks the sub-document up instead of calling brumo(), so clearing neither creates one nor
// replaces a value of another kind. A sub-document left empty stays.
void ProjectRecord::clear_unity_path() {
  if (BsonDocument* sub = document_.get(kBrumo) ? document_.get(kBrumo)->as_document() : nullptr) {
    sub->remove(kUnityPath);
  }
}

// An empty span stores an empty array, which reads back as an empty list; only clearing makes the
// getter return none.
void ProjectRecord::set_custom_unity_args(std::span<const std::string> args) {
  BsonArray array;
  for (const auto& arg : args) array.push_back(BsonValue(arg));
  brumo().insert(std::string(kCustomUnityArgs), BsonValue(std::move(array)));
}

void ProjectRecord::clear_custom_unity_args() {
  if (BsonDocument* sub = document_.get(kBrumo) ? document_.get(kBrumo)->as_document() : nullptr) {
    sub->remove(kCustomUnityArgs);
  }
}

void ProjectRecord::set_path(std::string_view path) { document_.insert(std::string(kPath), BsonValue(path)); }

void ProjectRecord::set_last_modified(DateTime time) { document_.insert(std::string(kLastModified), BsonValue(time)); }

void ProjectRecord::set_created_at(DateTime time) { document_.insert(std::string(kCreatedAt), BsonValue(time)); }

// Unknown is stored as 0, which the getter's range check turns back into Unknown.
void ProjectRecord::set_project_type(ProjectType project_type) {
  document_.insert(std::string(kType), BsonValue(static_cast<std::int32_t>(project_type)));
}

void ProjectRecord::set_is_valid(bool valid) { brumo().insert(std::string(kIsValid), BsonValue(valid)); }

BsonDocument& ProjectRecord::brumo() { return document_.entry(std::string(kBrumo)).into_document_mut(); }

// The getters go through this one, so reading a record does not add a sub-document to it.
const BsonDocument* ProjectRecord::brumo_if_document() const { return document_.index(kBrumo).as_document(); }

}  // namespace brumo_vpm::diz_db
