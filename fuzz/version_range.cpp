// Reads arbitrary text as a version, a version range and a Unity version.
// Whatever parses must print to text that reads back into an equal value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/version/range.hpp"
#include "core/version/unity_version.hpp"
#include "core/version/version.hpp"

namespace {

using namespace brumo_vpm::version;

// Aborting is what makes the fuzzer record the input as a failure. The input is a view with no
// terminating NUL, so its length goes in as the precision of %.*s; output still stops early at a
// NUL inside the input. Because this never returns, callers may dereference a value right after a
// failed check on it.
[[noreturn]] void fail(const char* what, std::string_view input, const std::string& printed) {
  std::fprintf(stderr, "%s\ninput:   \"%.*s\"\nprinted: \"%s\"\n", what, static_cast<int>(input.size()), input.data(),
               printed.c_str());
  std::abort();
}

void check_version(std::string_view text) {
  const auto v = Version::parse(text);
  if (!v) return;
  const std::string printed = v->to_string();
  // Stricter than the checks for ranges and Unity versions: the printed text must equal the input
  // byte for byte, so a version that parses has just one accepted spelling.
  if (printed != text) fail("a parsed version prints differently", text, printed);
  const auto again = Version::parse(printed);
  // The build part is compared by itself, so losing it is caught whether or not the version's own
  // equality looks at it.
  if (!again || *again != *v || again->build != v->build) fail("a printed version does not read back", text, printed);

  // Every range built from a version reads back as well.
  for (const auto& built :
       {VersionRange::from_version(*v), VersionRange::same_or_later(*v), VersionRange::specific(*v)}) {
    const std::string range_text = built.to_string();
    const auto range = VersionRange::parse(range_text);
    if (!range || *range != built) fail("a range built from a version does not read back", text, range_text);
  }
}

// A range may print differently from the input, so the input text is never compared. The value
// must survive one trip, and the printed text must then stay the same on the next.
void check_range(std::string_view text) {
  const auto range = VersionRange::parse(text);
  if (!range) return;
  const std::string printed = range->to_string();
  const auto again = VersionRange::parse(printed);
  if (!again || *again != *range) fail("a printed range does not read back", text, printed);
  if (again->to_string() != printed) fail("a range prints differently the second time", text, printed);

  // The pinned and widened ranges come from a conversion, not straight from the parser, so each
  // needs its own trip through print and parse.
  const VersionRange pinned = VersionRange::pin_bare_version(*range);
  const auto pinned_again = VersionRange::parse(pinned.to_string());
  if (!pinned_again || *pinned_again != pinned) fail("a pinned range does not read back", text, pinned.to_string());
  const VersionRange widened = DependencyRange{*range}.as_range();
  const auto widened_again = VersionRange::parse(widened.to_string());
  if (!widened_again || *widened_again != widened) {
    fail("a widened range does not read back", text, widened.to_string());
  }
  (void)range->contains_prerelease();
}

void check_unity_version(std::string_view text) {
  const auto v = UnityVersion::parse(text);
  if (v) {
    const std::string printed = v->to_string();
    const auto again = UnityVersion::parse(printed);
    if (!again || *again != *v) fail("a printed Unity version does not read back", text, printed);
  }
  // Tried even when the full reader refused the text, since the two readers are checked
  // independently.
  const auto partial = PartialUnityVersion::parse(text);
  if (partial) {
    const std::string printed = partial->to_string();
    // Compares two optionals: partial holds a value here, so a failed second read counts as
    // unequal.
    if (PartialUnityVersion::parse(printed) != partial)
      fail("a printed partial Unity version does not read back", text, printed);
  }
}

// "range\nversion": matching must not misbehave in any mode.
void check_matching(std::string_view text) {
  // Only the first newline splits: "a\nb\nc" gives the range text "a" and the version text "b\nc".
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return;
  const auto range = VersionRange::parse(text.substr(0, newline));
  const auto version = Version::parse(text.substr(newline + 1));
  if (!range || !version) return;
  const bool always = range->match_version(*version, PrereleaseAcceptance::Always);
  const bool never = range->match_version(*version, PrereleaseAcceptance::Never);
  const bool when_named = range->match_version(*version, PrereleaseAcceptance::WhenNamed);
  // The modes only ever narrow one another.
  if ((never && !when_named) || (when_named && !always)) fail("prerelease modes are not nested", text, "");
  (void)DependencyRange{*range}.matches(*version);
  // The added range is built from the version itself, so the original range alone should decide
  // the answer. Both sides use the same mode, so a difference points to the intersection.
  const VersionRange both = VersionRange::intersect(*range, VersionRange::from_version(*version));
  if (both.match_version(*version, PrereleaseAcceptance::Always) != always) {
    fail("intersecting with the version itself changed the answer", text, both.to_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_version(text);
  check_range(text);
  check_unity_version(text);
  check_matching(text);
  return 0;
}
