#pragma once
// The product family's extension object of a package manifest (JSON key
// "brumo"): alternative names and the yanked state of the version. Read
// strictly from repository entries and leniently from package.json files;
// never written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/records/buffered.hpp"

namespace brumo_vpm::records {

// A yanked version stays installable by exact version but is never chosen
// automatically. Every state but NotYanked counts as yanked, an empty reason too.
class YankState {
 public:
  enum class Kind { NotYanked, NoReason, Reason };

  static YankState not_yanked() { return YankState(Kind::NotYanked, {}); }
  static YankState no_reason() { return YankState(Kind::NoReason, {}); }
  static YankState reason(std::string text) { return YankState(Kind::Reason, std::move(text)); }

  static constexpr std::string_view kExpecting = "a boolean or a string";

  // true, false or a string; anything else is an invalid type.
  static BufferedResult<YankState> from_buffered(const boost::json::value& value);

  Kind kind() const { return kind_; }
  bool is_yanked() const { return kind_ != Kind::NotYanked; }
  // The reason text; empty unless kind() is Reason.
  const std::string& reason_text() const { return reason_; }

  // NotYanked, NoReason, Reason("text")
  std::string debug_string() const;

  friend bool operator==(const YankState&, const YankState&) = default;

 private:
  YankState(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

struct BrumoMeta {
  YankState yanked = YankState::not_yanked();
  std::vector<std::string> aliases;

  static constexpr std::string_view kExpecting = "struct BrumoMeta";

  // Strict: an object (keys in ascending order, "aliases" before "yanked") or
  // an array [yanked, aliases] (surplus elements ignored); null gives the
  // default record; the first bad value fails the record.
  static BufferedResult<BrumoMeta> from_buffered(const boost::json::value& value);

  bool is_yanked() const { return yanked.is_yanked(); }
  // BrumoMeta { yanked: NotYanked, aliases: ["a"] }
  std::string debug_string() const;

  friend bool operator==(const BrumoMeta&, const BrumoMeta&) = default;
};

// The lenient reading of the same record, from a value read with the first
// occurrence of a repeated key kept. A yanked or aliases value that cannot be
// used takes its default; only a value that is neither an object nor an array,
// or an array of more than two elements, fails (nullopt), and the manifest
// then uses the default record.
struct LooseBrumoMeta {
  static constexpr std::string_view kExpecting = "struct LooseBrumoMeta";
  static std::optional<BrumoMeta> from_value(const boost::json::value& value);
};

}  // namespace brumo_vpm::records
