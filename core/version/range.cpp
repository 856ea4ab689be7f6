/*
 * Parses version range text into nested alternatives and tests versions against them.
 * VersionRange::parse splits the text at "||"; each piece becomes a ComparatorSet, whose
 * comparators hold an optional operator and one partial version, or two for a hyphen range.
 * Matching descends the same way: one alternative has to match, and within it all comparators. A
 * comparator compares the version with bounds computed from its partial version.
 */
#include "core/version/range.hpp"

#include <fmt/format.h>

namespace brumo_vpm::version {
namespace {

using Kind = ParseVersionError::Kind;

std::unexpected<ParseVersionError> fail(Kind kind) { return std::unexpected(ParseVersionError{kind}); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A version bound that borrows its prerelease, so that matching allocates nothing.
struct Bound {
  std::uint64_t major;
  std::uint64_t minor;
  std::uint64_t patch;
  // Points into the PartialVersion the bound was made from, or at a literal, so a bound must not
  // outlive that PartialVersion.
  std::string_view pre;

  Version to_version() const {
    return Version{major, minor, patch, Prerelease::new_unchecked(std::string(pre)), BuildMetadata{}};
  }
};

// The lowest prerelease of a release.
constexpr std::string_view kLowestPrerelease = "0";
constexpr std::uint64_t kMaxU64 = ~std::uint64_t{0};

// The prerelease decides only when all three numbers are equal. Build metadata plays no part, so
// 1.2.3+a and 1.2.3+b are equivalent here.
std::weak_ordering compare(const Version& v, const Bound& b) {
  if (auto c = v.major <=> b.major; c != 0) return c;
  if (auto c = v.minor <=> b.minor; c != 0) return c;
  if (auto c = v.patch <=> b.patch; c != 0) return c;
  return compare_prerelease(v.pre.as_str(), b.pre);
}

// Missing and wildcard segments count as 0, so "1.2" gives the release 1.2.0, and 1.2.0-rc sorts
// below it.
Bound floor_of(const PartialVersion& p) {
  return Bound{p.major.number_or_zero(), p.minor.number_or_zero(), p.patch.number_or_zero(), p.pre.as_str()};
}

// Without a prerelease of its own the bound drops to "-0": "1.2" gives 1.2.0-0. That lets
// 1.2.0-alpha count as part of "1.2", because numeric identifiers sort below alphabetic ones.
Bound low_of(const PartialVersion& p) {
  Bound b = floor_of(p);
  if (b.pre.empty()) b.pre = kLowestPrerelease;
  return b;
}

// Only meaningful for a partial version that is not full. Segments hold at
// most 2^63 - 1, so adding one cannot overflow.
Bound ceiling_of(const PartialVersion& p) {
  // No major number ends "*", so the bound lies above what a segment can hold; as a result "> *"
  // matches nothing.
  if (!p.major.is_number()) return Bound{kMaxU64, kMaxU64, kMaxU64, kLowestPrerelease};
  // The bound is exclusive and carries "-0" to keep prereleases of the next release out: "1" ends
  // at 2.0.0-0, which excludes 2.0.0-alpha.
  if (!p.minor.is_number()) return Bound{p.major.number_or_zero() + 1, 0, 0, kLowestPrerelease};
  return Bound{p.major.number_or_zero(), p.minor.number_or_zero() + 1, 0, kLowestPrerelease};
}

// "~1.2.3" accepts 1.2.9 but not 1.3.0, while "~1" accepts 1.9.0. The lower end is floor_of, not
// low_of, so "~1.2" refuses 1.2.0-rc.
bool tilde_matches(const PartialVersion& p, const Version& v) {
  if (compare(v, floor_of(p)) < 0) return false;
  if (v.major != p.major.number_or_zero()) return false;
  if (const auto minor = p.minor.as_number()) return v.minor == *minor;
  return true;
}

// The first nonzero number from the left must not change, nor the zeros before it. "^1.2.3"
// accepts 1.9.0, "^0.2.3" accepts 0.2.9 but not 0.3.0, and "^0.0.3" refuses 0.0.4. A segment that
// is not a number ends the check, so "^0" accepts 0.5.0.
bool caret_matches(const PartialVersion& p, const Version& v) {
  if (compare(v, floor_of(p)) < 0) return false;
  const auto major = p.major.as_number();
  if (!major) return true;
  if (v.major != *major) return false;
  if (v.major != 0) return true;
  const auto minor = p.minor.as_number();
  if (!minor) return true;
  if (v.minor != *minor) return false;
  if (v.minor != 0) return true;
  const auto patch = p.patch.as_number();
  if (!patch) return true;
  return v.patch == *patch;
}

}  // namespace

// ---- Segment ----

std::expected<Segment, ParseVersionError> Segment::parse(ParsingBuf& buf) {
  const auto first = buf.first();
  // Running out of input here is Invalid, not UnexpectedEnd, which also covers "1." and a lone
  // ">=".
  if (!first) return fail(Kind::Invalid);
  switch (*first) {
    case '*': buf.skip(); return STAR;
    case 'X': buf.skip(); return UPPER_X;
    case 'x': buf.skip(); return LOWER_X;
    default: break;
  }
  if (!is_digit(*first)) return fail(Kind::Invalid);
  auto value = read_number(buf);
  if (!value) return std::unexpected(value.error());
  return number(*value);
}

// raw_ holds either a number or one of four marker values, so the markers have to be caught before
// the default branch prints raw_ as a number.
void Segment::append_to(std::string& out) const {
  switch (raw_) {
    case kNotExists: return;
    case kStar: out += '*'; return;
    case kUpperX: out += 'X'; return;
    case kLowerX: out += 'x'; return;
    default: fmt::format_to(std::back_inserter(out), "{}", raw_);
  }
}

std::string Segment::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

std::string Segment::debug_string() const {
  switch (raw_) {
    case kNotExists: return "Segment(NOT_EXISTS)";
    case kStar: return "Segment(STAR)";
    case kUpperX: return "Segment(UPPER_X)";
    case kLowerX: return "Segment(LOWER_X)";
    default: return fmt::format("Segment({})", raw_);
  }
}

// ---- PartialVersion ----

std::expected<PartialVersion, ParseVersionError> PartialVersion::parse(ParsingBuf& buf) {
  buf.skip_ws();
  // Comes after the white space, so a "v" behind an operator works too, as in ">= v1.2".
  if (buf.starts_with('v')) buf.skip();

  PartialVersion p;
  auto major = Segment::parse(buf);
  if (!major) return std::unexpected(major.error());
  p.major = *major;

  // A prerelease or build is read only after three segments. With fewer, what follows stays in
  // buf: "1.2-3" returns "1.2" and leaves "-3" to the caller.
  if (!buf.starts_with('.')) return p;
  buf.skip();
  auto minor = Segment::parse(buf);
  if (!minor) return std::unexpected(minor.error());
  p.minor = *minor;

  if (!buf.starts_with('.')) return p;
  buf.skip();
  auto patch = Segment::parse(buf);
  if (!patch) return std::unexpected(patch.error());
  p.patch = *patch;

  // A prerelease after its hyphen, or straight after the numbers ("1.2.3beta").
  if (const auto c = buf.first(); c && (*c == '-' || is_ascii_alnum(*c))) {
    if (*c == '-') {
      // Looks past the hyphen to see whether it is a separator. In "1.2.3-rc" it is skipped and
      // "rc" is read. Because the hyphen is claimed here, "1.2.3-2.0" is one version with
      // prerelease "2.0"; a hyphen range after three numbers needs white space before the hyphen.
      const auto next = buf.second();
      // "1.2.3-" and "1.2.3-.x": the hyphen is itself the first identifier.
      if (next && *next != '.') buf.skip();
    }
    auto pre = Prerelease::parse(buf);
    if (!pre) return std::unexpected(pre.error());
    p.pre = std::move(*pre);
  }

  // The build grammar, as for a plain version: builds such as "0a1b2c3" must
  // read back from the text that a range built from a version prints.
  auto build = parse_build_suffix(buf);
  if (!build) return std::unexpected(build.error());
  p.build = std::move(*build);
  return p;
}

PartialVersion PartialVersion::from_version(Version version) {
  return PartialVersion{Segment::number(version.major), Segment::number(version.minor), Segment::number(version.patch),
                        std::move(version.pre), std::move(version.build)};
}

std::optional<Version> PartialVersion::to_version() const {
  if (!is_full()) return std::nullopt;
  return Version{major.number_or_zero(), minor.number_or_zero(), patch.number_or_zero(), pre, build};
}

Version PartialVersion::floor() const { return floor_of(*this).to_version(); }
Version PartialVersion::low() const { return low_of(*this).to_version(); }
Version PartialVersion::ceiling() const { return ceiling_of(*this).to_version(); }

bool PartialVersion::at_least(const Version& v) const {
  // A full version begins at itself, a partial one at its lowest prerelease: 1.2.0-alpha is at
  // least "1.2" but not at least "1.2.0".
  return compare(v, is_full() ? floor_of(*this) : low_of(*this)) >= 0;
}

// Inclusive for a full version, while a partial one covers its whole span: 1.2.9 is at most "1.2",
// because it lies below 1.3.0-0.
bool PartialVersion::at_most(const Version& v) const {
  if (is_full()) return compare(v, floor_of(*this)) <= 0;
  return compare(v, ceiling_of(*this)) < 0;
}

void PartialVersion::append_to(std::string& out) const {
  major.append_to(out);
  if (minor.exists()) {
    out += '.';
    minor.append_to(out);
  }
  if (patch.exists()) {
    out += '.';
    patch.append_to(out);
  }
  append_suffixes(out, pre, build);
}

std::string PartialVersion::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

std::string PartialVersion::debug_string() const {
  return fmt::format("PartialVersion {{ major: {}, minor: {}, patch: {}, pre: {}, build: {} }}", major.debug_string(),
                     minor.debug_string(), patch.debug_string(), pre.debug_string(), build.debug_string());
}

// ---- Comparator ----

std::string_view kind_name(ComparatorKind kind) {
  switch (kind) {
    case ComparatorKind::Tilde: return "Tilde";
    case ComparatorKind::Caret: return "Caret";
    case ComparatorKind::Exact: return "Exact";
    case ComparatorKind::GreaterThan: return "GreaterThan";
    case ComparatorKind::GreaterThanOrEqual: return "GreaterThanOrEqual";
    case ComparatorKind::LessThan: return "LessThan";
    case ComparatorKind::LessThanOrEqual: return "LessThanOrEqual";
    case ComparatorKind::Hyphen: return "Hyphen";
    case ComparatorKind::Star: break;
  }
  return "Star";
}

namespace {

std::string_view operator_text(ComparatorKind kind) {
  switch (kind) {
    case ComparatorKind::Tilde: return "~";
    case ComparatorKind::Caret: return "^";
    case ComparatorKind::Exact: return "=";
    case ComparatorKind::GreaterThan: return ">";
    case ComparatorKind::GreaterThanOrEqual: return ">=";
    case ComparatorKind::LessThan: return "<";
    case ComparatorKind::LessThanOrEqual: return "<=";
    case ComparatorKind::Hyphen:
    case ComparatorKind::Star: break;
  }
  return "";
}

}  // namespace

Comparator Comparator::make(ComparatorKind kind, PartialVersion version) {
  // Keeps the rule that upper_ has a value for Hyphen: given one version, both ends become that
  // version. The copy has to be made before version is moved from.
  if (kind == ComparatorKind::Hyphen) {
    PartialVersion upper = version;
    return hyphen(std::move(version), std::move(upper));
  }
  return Comparator(kind, std::move(version), std::nullopt);
}

Comparator Comparator::hyphen(PartialVersion lower, PartialVersion upper) {
  return Comparator(ComparatorKind::Hyphen, std::move(lower), std::move(upper));
}

// kind stays empty without an operator, and only then can a hyphen range follow. In ">=1.0 - 2.0"
// the comparator stops after "1.0", and the "-" then fails as the start of the next one.
std::expected<Comparator, ParseVersionError> Comparator::parse(ParsingBuf& buf) {
  buf.skip_ws();
  const auto first = buf.first();
  if (!first) return fail(Kind::UnexpectedEnd);

  std::optional<ComparatorKind> kind;
  switch (*first) {
    case '<':
      buf.skip();
      kind = ComparatorKind::LessThan;
      if (buf.starts_with('=')) {
        buf.skip();
        kind = ComparatorKind::LessThanOrEqual;
      }
      break;
    case '>':
      buf.skip();
      kind = ComparatorKind::GreaterThan;
      if (buf.starts_with('=')) {
        buf.skip();
        kind = ComparatorKind::GreaterThanOrEqual;
      }
      break;
    case '=':
      buf.skip();
      kind = ComparatorKind::Exact;
      break;
    case '^':
      buf.skip();
      kind = ComparatorKind::Caret;
      break;
    case '~':
      buf.skip();
      kind = ComparatorKind::Tilde;
      break;
    default: break;
  }

  auto version = PartialVersion::parse(buf);
  if (!version) return std::unexpected(version.error());
  if (kind) return make(*kind, std::move(*version));

  // Dropping white space is harmless when no hyphen follows, because ComparatorSet::parse skips it
  // between comparators anyway. Both "1.2 - 2" and "1.2-2" become a range with upper end "2".
  buf.skip_ws();
  if (!buf.starts_with('-')) return make(ComparatorKind::Star, std::move(*version));
  buf.skip();
  auto upper = PartialVersion::parse(buf);
  if (!upper) return std::unexpected(upper.error());
  return hyphen(std::move(*version), std::move(*upper));
}

// Apart from tilde and caret, a full version is compared as a point and a partial one as the span
// from low_of up to, but not including, ceiling_of. upper_ is read unchecked and relies on make
// and hyphen to fill it.
bool Comparator::matches(const Version& v) const {
  const PartialVersion& p = version_;
  const bool full = p.is_full();
  switch (kind_) {
    case ComparatorKind::Exact:
    case ComparatorKind::Star:
      if (full) return compare(v, floor_of(p)) == 0;
      return compare(v, low_of(p)) >= 0 && compare(v, ceiling_of(p)) < 0;
    // Past a partial version means past its whole span: ">1.2" refuses 1.2.9 and accepts 1.3.0.
    case ComparatorKind::GreaterThan: return full ? compare(v, floor_of(p)) > 0 : compare(v, ceiling_of(p)) >= 0;
    case ComparatorKind::GreaterThanOrEqual: return p.at_least(v);
    // "<1.2" refuses 1.2.0-rc, which belongs to that span, while "<1.2.0" accepts it.
    case ComparatorKind::LessThan: return compare(v, full ? floor_of(p) : low_of(p)) < 0;
    case ComparatorKind::LessThanOrEqual: return p.at_most(v);
    case ComparatorKind::Hyphen: return p.at_least(v) && upper_->at_most(v);
    case ComparatorKind::Tilde: return tilde_matches(p, v);
    case ComparatorKind::Caret: return caret_matches(p, v);
  }
  return false;
}

bool Comparator::names_prerelease() const {
  return version_.names_prerelease() || (upper_ && upper_->names_prerelease());
}

void Comparator::append_to(std::string& out) const {
  if (kind_ == ComparatorKind::Hyphen) {
    version_.append_to(out);
    // The spaces matter: without them "1.2.3 - 2.0" would read back as a prerelease.
    out += " - ";
    upper_->append_to(out);
    return;
  }
  out += operator_text(kind_);
  version_.append_to(out);
}

std::string Comparator::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

std::string Comparator::debug_string() const {
  if (kind_ == ComparatorKind::Hyphen) {
    return fmt::format("Hyphen({}, {})", version_.debug_string(), upper_->debug_string());
  }
  return fmt::format("{}({})", kind_name(kind_), version_.debug_string());
}

// ---- ComparatorSet ----

std::expected<ComparatorSet, ParseVersionError> ComparatorSet::parse(ParsingBuf& buf) {
  ComparatorSet set;
  // An alternative of white space only is the empty set, as the empty text
  // is: "1.0 || " is what "1.0||" prints, and it has to read back.
  buf.skip_ws();
  while (!buf.is_empty()) {
    auto comparator = Comparator::parse(buf);
    if (!comparator) return std::unexpected(comparator.error());
    set.comparators.push_back(std::move(*comparator));
    buf.skip_ws();
  }
  return set;
}

// A set without comparators accepts any version, prereleases included, whatever the mode. Under
// WhenNamed a prerelease needs each comparator to name one: 1.0.0-b passes ">=1.0.0-a" but not
// ">=1.0.0-a <2.0.0".
bool ComparatorSet::match_version(const Version& v, PrereleaseAcceptance mode) const {
  const bool has_prerelease = v.is_prerelease();
  for (const auto& comparator : comparators) {
    if (!comparator.matches(v)) return false;
    if (!has_prerelease || mode == PrereleaseAcceptance::Always) continue;
    if (mode == PrereleaseAcceptance::WhenNamed && comparator.names_prerelease()) continue;
    return false;
  }
  return true;
}

void ComparatorSet::append_to(std::string& out) const {
  bool first = true;
  for (const auto& comparator : comparators) {
    if (!first) out += ' ';
    first = false;
    comparator.append_to(out);
  }
}

std::string ComparatorSet::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

std::string ComparatorSet::debug_string() const {
  std::string out = "ComparatorSet([";
  bool first = true;
  for (const auto& comparator : comparators) {
    if (!first) out += ", ";
    first = false;
    out += comparator.debug_string();
  }
  out += "])";
  return out;
}

// ---- VersionRange ----

std::expected<VersionRange, ParseVersionError> VersionRange::parse(std::string_view text) {
  VersionRange range;
  while (true) {
    // For the last piece find gives npos and substr takes all that is left. Empty text still
    // yields one empty set and so matches any version; "1||" yields two sets, the second empty.
    const auto bar = text.find("||");
    ParsingBuf buf(text.substr(0, bar));
    auto set = ComparatorSet::parse(buf);
    if (!set) return std::unexpected(set.error());
    range.comparators.push_back(std::move(*set));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 2);
  }
  return range;
}

namespace {

VersionRange single(ComparatorKind kind, Version version) {
  VersionRange range;
  range.comparators.emplace_back();
  range.comparators.back().comparators.push_back(
      Comparator::make(kind, PartialVersion::from_version(std::move(version))));
  return range;
}

}  // namespace

VersionRange VersionRange::from_version(Version version) { return single(ComparatorKind::Star, std::move(version)); }

VersionRange VersionRange::same_or_later(Version version) {
  return single(ComparatorKind::GreaterThanOrEqual, std::move(version));
}

VersionRange VersionRange::specific(Version version) { return single(ComparatorKind::Exact, std::move(version)); }

// Turns a bare "1.2.3" into "=1.2.3", which DependencyRange no longer reads as a minimum. Other
// ranges, such as "1.2", pass unchanged. The dereference relies on single_bare_version returning
// only full versions.
VersionRange VersionRange::pin_bare_version(VersionRange range) {
  if (const auto* bare = range.single_bare_version()) return specific(*bare->to_version());
  return range;
}

// Joins each alternative of first with each of second, so 2 and 3 alternatives give 6 sets. Sets
// that contradict themselves are kept and match nothing. If either range has no sets, neither has
// the result.
VersionRange VersionRange::intersect(const VersionRange& first, const VersionRange& second) {
  VersionRange result;
  result.comparators.reserve(first.comparators.size() * second.comparators.size());
  for (const auto& a : first.comparators) {
    for (const auto& b : second.comparators) {
      ComparatorSet set;
      set.comparators.reserve(a.comparators.size() + b.comparators.size());
      set.comparators.insert(set.comparators.end(), a.comparators.begin(), a.comparators.end());
      set.comparators.insert(set.comparators.end(), b.comparators.begin(), b.comparators.end());
      result.comparators.push_back(std::move(set));
    }
  }
  return result;
}

// A range holding no sets matches nothing, unlike one parsed from empty text, which holds an empty
// set.
bool VersionRange::match_version(const Version& v, PrereleaseAcceptance mode) const {
  for (const auto& set : comparators) {
    if (set.match_version(v, mode)) return true;
  }
  return false;
}

bool VersionRange::contains_prerelease() const {
  for (const auto& set : comparators) {
    for (const auto& comparator : set.comparators) {
      if (comparator.names_prerelease()) return true;
    }
  }
  return false;
}

// Recognises a lone "1.2.3" without operator. The pointer reaches into this range, so it is valid
// only while the range lives and its comparators stay unchanged.
const PartialVersion* VersionRange::single_bare_version() const {
  if (comparators.size() != 1 || comparators.front().comparators.size() != 1) return nullptr;
  const Comparator& only = comparators.front().comparators.front();
  if (only.kind() != ComparatorKind::Star || !only.version().is_full()) return nullptr;
  return &only.version();
}

std::optional<Version> VersionRange::as_single_version() const {
  if (const auto* bare = single_bare_version()) return bare->to_version();
  return std::nullopt;
}

bool VersionRange::match_requested(const Version& v) const {
  if (auto single = as_single_version()) return *single == v;
  return match_version(v, PrereleaseAcceptance::Always);
}

std::string VersionRange::to_string() const {
  std::string out;
  bool first = true;
  for (const auto& set : comparators) {
    if (!first) out += " || ";
    first = false;
    set.append_to(out);
  }
  return out;
}

std::string VersionRange::debug_string() const {
  std::string out = "VersionRange { comparators: [";
  bool first = true;
  for (const auto& set : comparators) {
    if (!first) out += ", ";
    first = false;
    out += set.debug_string();
  }
  out += "] }";
  return out;
}

// ---- DependencyRange ----

std::expected<DependencyRange, ParseVersionError> DependencyRange::parse(std::string_view text) {
  auto range = VersionRange::parse(text);
  if (!range) return std::unexpected(range.error());
  return DependencyRange{std::move(*range)};
}

// A bare "1.2.3" is a minimum here, so 2.0.0 matches, whereas VersionRange::match_version takes
// the same text as that version alone.
bool DependencyRange::matches(const Version& v) const {
  if (const auto* bare = range.single_bare_version()) return bare->at_least(v);
  return range.match_version(v, PrereleaseAcceptance::Always);
}

// Spells that minimum out as ">=1.2.3", whose matching goes through at_least as well, so plain
// range code treats the bound alike.
VersionRange DependencyRange::as_range() const {
  if (const auto* bare = range.single_bare_version()) return VersionRange::same_or_later(*bare->to_version());
  return range;
}

}  // namespace brumo_vpm::version
