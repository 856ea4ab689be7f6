#pragma once
// File contents for the generated benchmark data, from a seeded generator so
// that the same seed gives the same bytes: C# scripts, Unity's .meta files,
// raw pixels or samples that compress to about half, and random bytes that
// stand for data already compressed.

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace bench::content {

std::string script(std::mt19937& random, std::size_t size);
// An asset's GUID: 32 hex digits.
std::string guid(std::mt19937& random);
// The .meta file of the asset with `guid`.
std::string meta(std::string_view guid);
// The .meta file of an asset with a new GUID.
std::string meta(std::mt19937& random);
// Values that wander: compress to about half, like real texture or sound data.
std::string wandering(std::mt19937& random, std::size_t size);
std::string noise(std::mt19937& random, std::size_t size);

// Writes `bytes` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Whether the generated data under `folder` was made by the generator of this
// version: its stamp file names it. Data of another version is removed.
bool is_fresh(const std::filesystem::path& folder, std::string_view version);
// Marks the data under `folder` as made by this version.
void stamp(const std::filesystem::path& folder, std::string_view version);

}  // namespace bench::content
