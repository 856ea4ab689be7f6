/*
 * Explains a failed choice by repeating the tests as a chain of filters: range, withdrawn, editor,
 * prerelease. All offers are gathered first, newest first, and each filter works on what the one
 * before left. The first filter that leaves nothing names the reason, and the offers that went
 * into it supply the versions and sources shown.
 */
#include "core/unity_project/missing_package.hpp"

#include <algorithm>

#include "core/unity_project/package_lookup.hpp"

namespace brumo_vpm::unity_project {
namespace {

// The manifest is borrowed from the collection, which must stay alive while offers are in use.
struct Offer {
  const records::PackageManifest* manifest;
  std::string source;
};

// A URL is given without its credentials, as the result is shown to users. With no name, id or URL
// the result is empty, and add_once later drops it.
std::string repository_name(const environment::LocalCachedRepository& cache) {
  const auto& repo = cache.repo;
  if (repo.name()) return *repo.name();
  if (repo.id()) return *repo.id();
  return repo.url() ? repo.url()->href_without_credentials() : std::string();
}

// Every version offered, newest first.
std::vector<Offer> offers_of(const environment::PackageCollection& collection, std::string_view name) {
  std::vector<Offer> offers;
  if (const auto* offered = collection.find_by_name(name)) {
    for (const auto& in_repository : offered->repositories) {
      const std::string source = repository_name(*in_repository.repository);
      for (const auto& [version, manifest] : in_repository.package->versions) offers.push_back({&manifest, source});
    }
    for (const auto* user_package : offered->user_packages) {
      offers.push_back({&user_package->manifest, user_package->folder.filename().string()});
    }
  }
  // The operands are swapped to sort downwards. The sort is stable, so equal versions keep the
  // order they were gathered in, repositories before user packages.
  std::ranges::stable_sort(offers,
                           [](const Offer& a, const Offer& b) { return b.manifest->version < a.manifest->version; });
  return offers;
}

// Copies in order, so every filtered list is still newest first.
template <class Keep>
std::vector<Offer> only(const std::vector<Offer>& offers, Keep keep) {
  std::vector<Offer> kept;
  std::ranges::copy_if(offers, std::back_inserter(kept), [&](const Offer& offer) { return keep(*offer.manifest); });
  return kept;
}

void add_once(std::vector<std::string>& list, std::string text) {
  if (!text.empty() && std::ranges::find(list, text) == list.end()) list.push_back(std::move(text));
}

// Sources and editors are collected from all the offers, including those whose versions are cut
// from the list below.
MissingPackageReason reason(MissingPackageReason::Kind kind, const std::vector<Offer>& offers) {
  MissingPackageReason out;
  out.kind = kind;
  std::vector<std::string> versions;
  for (const auto& offer : offers) {
    add_once(versions, offer.manifest->version.to_string());
    add_once(out.sources, offer.source);
    if (kind == MissingPackageReason::Kind::OtherUnity)
      add_once(out.unity, unity_requirement(*offer.manifest).to_string());
  }
  // Counted after duplicates are gone: seven distinct versions give five shown and `more` 2, three
  // give three and 0.
  const std::size_t shown = std::min(versions.size(), MissingPackageReason::kShown);
  out.more = versions.size() - shown;
  versions.resize(shown);
  out.versions = std::move(versions);
  return out;
}

}  // namespace

MissingPackageReason explain_missing_package(const environment::PackageCollection& collection, std::string_view name,
                                             const version::VersionRange* range,
                                             const std::optional<version::UnityVersion>& unity) {
  using Kind = MissingPackageReason::Kind;
  const auto offers = offers_of(collection, name);
  // A default reason already has the kind NotOffered and empty lists.
  if (offers.empty()) return {};
  const auto in_range = range ? only(offers,
                                     [&](const records::PackageManifest& m) {
                                       // Prereleases count as in range here whatever the caller's
                                       // own setting, so a range that only prereleases meet is
                                       // reported as OnlyPrerelease and not as OutOfRange.
                                       return range->match_version(m.version, version::PrereleaseAcceptance::Always);
                                     })
                              : offers;
  // The list from before the filter is passed, since the filtered one is empty; the next two
  // checks do the same.
  if (in_range.empty()) return reason(Kind::OutOfRange, offers);
  const auto live = only(in_range, [](const records::PackageManifest& m) { return !m.brumo.is_yanked(); });
  if (live.empty()) return reason(Kind::OnlyYanked, in_range);
  const auto fitting =
      unity ? only(live, [&](const records::PackageManifest& m) { return is_compatible_with_unity(m, *unity); }) : live;
  if (fitting.empty()) return reason(Kind::OtherUnity, live);
  // `fitting` is not empty at this point, so all_of cannot hold merely for want of elements.
  if (std::ranges::all_of(fitting, [](const Offer& offer) { return offer.manifest->version.is_prerelease(); })) {
    return reason(Kind::OnlyPrerelease, fitting);
  }
  return reason(Kind::Unexplained, fitting);
}

}  // namespace brumo_vpm::unity_project
