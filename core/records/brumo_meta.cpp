/*
 * Turns parsed JSON into a yank state and a list of aliases, in a strict and a lenient way. The
 * strict readers stop at the first bad value and return its error. The lenient reader calls the
 * same strict helpers for each field and replaces a failure with that field's default, so a change
 * to what the helpers accept affects both. Object and array forms fill the same record, and fields
 * that are absent keep their defaults.
 */
#include "core/records/brumo_meta.hpp"

#include "core/records/debug_text.hpp"

namespace brumo_vpm::records {

namespace {

// The error describes the offending element, not the whole list: ["a", 5] fails on the 5.
BufferedResult<std::vector<std::string>> strict_aliases(const boost::json::value& value) {
  if (!value.is_array()) return std::unexpected(buffered::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.get_array().size());
  for (const auto& element : value.get_array()) {
    if (!element.is_string()) return std::unexpected(buffered::invalid_type(element, "a string"));
    out.emplace_back(buffered::as_view(element.get_string()));
  }
  return out;
}

// All or nothing: one element that is not a string empties the list.
std::vector<std::string> loose_aliases(const boost::json::value& value) {
  auto strict = strict_aliases(value);
  if (!strict) return {};
  return std::move(*strict);
}

// The error is dropped, so a value such as 5 or null counts as not yanked.
YankState loose_yanked(const boost::json::value& value) {
  auto strict = YankState::from_buffered(value);
  if (!strict) return YankState::not_yanked();
  return std::move(*strict);
}

}  // namespace

BufferedResult<YankState> YankState::from_buffered(const boost::json::value& value) {
  // true means yanked without a reason, false means not yanked.
  if (value.is_bool()) return value.get_bool() ? no_reason() : not_yanked();
  if (value.is_string()) return reason(std::string(buffered::as_view(value.get_string())));
  return std::unexpected(buffered::invalid_type(value, kExpecting));
}

std::string YankState::debug_string() const {
  switch (kind_) {
    case Kind::NotYanked: return "NotYanked";
    case Kind::NoReason: return "NoReason";
    case Kind::Reason: return "Reason(" + debug_text::quoted(reason_) + ")";
  }
  // Reached just for a kind outside the enumeration, since each named kind returns above.
  return {};
}

BufferedResult<BrumoMeta> BrumoMeta::from_buffered(const boost::json::value& value) {
  BrumoMeta out;
  if (value.is_null()) return out;
  if (value.is_object()) {
    // The order decides which error is reported when both fields are bad: here the one for
    // aliases, whatever order the text had. In the array form below it is the one for yanked.
    // Members with other keys are skipped.
    for (const auto* member : buffered::sorted_members(value.get_object())) {
      if (member->key() == "aliases") {
        auto aliases = strict_aliases(member->value());
        if (!aliases) return std::unexpected(std::move(aliases.error()));
        out.aliases = std::move(*aliases);
      } else if (member->key() == "yanked") {
        auto yanked = YankState::from_buffered(member->value());
        if (!yanked) return std::unexpected(std::move(yanked.error()));
        out.yanked = std::move(*yanked);
      }
    }
    return out;
  }
  if (value.is_array()) {
    const auto& array = value.get_array();
    // A short array is accepted: [true] gives a yanked record without aliases, and [] the default
    // record.
    if (array.size() > 0) {
      auto yanked = YankState::from_buffered(array[0]);
      if (!yanked) return std::unexpected(std::move(yanked.error()));
      out.yanked = std::move(*yanked);
    }
    if (array.size() > 1) {
      auto aliases = strict_aliases(array[1]);
      if (!aliases) return std::unexpected(std::move(aliases.error()));
      out.aliases = std::move(*aliases);
    }
    return out;
  }
  return std::unexpected(buffered::invalid_type(value, kExpecting));
}

std::string BrumoMeta::debug_string() const {
  return "BrumoMeta { yanked: " + yanked.debug_string() + ", aliases: " + debug_text::string_list(aliases) + " }";
}

std::optional<BrumoMeta> LooseBrumoMeta::from_value(const boost::json::value& value) {
  // Each field starts from its default, so a bad yanked value does not cost the record its
  // aliases.
  BrumoMeta out;
  if (value.is_object()) {
    // The value was read keeping the first occurrence of a repeated key.
    for (const auto& member : value.get_object()) {
      if (member.key() == "yanked") {
        out.yanked = loose_yanked(member.value());
      } else if (member.key() == "aliases") {
        out.aliases = loose_aliases(member.value());
      }
    }
    return out;
  }
  if (value.is_array()) {
    const auto& array = value.get_array();
    // Stricter than from_buffered on this point: [true, ["a"], 1] yields nullopt here, whereas the
    // strict reader ignores the third element.
    if (array.size() > 2) return std::nullopt;
    if (array.size() > 0) out.yanked = loose_yanked(array[0]);
    if (array.size() > 1) out.aliases = loose_aliases(array[1]);
    return out;
  }
  // null ends up here as well, while the strict reader turns it into the default record.
  return std::nullopt;
}

}  // namespace brumo_vpm::records
