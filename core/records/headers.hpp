#pragma once
// The HTTP header maps that settings entries and repository caches carry:
// header name to value, in the order the names were first read; names compare
// exactly, so names that differ in letter case are two headers.

#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/ordered_map.hpp"

namespace brumo_vpm::records {

using HeaderMap = OrderedMap<std::string>;

// An object of strings (null fails with "expected a map"); a name met again
// takes the later value in the earlier place.
json::Result<HeaderMap> read_header_map(json::Reader& reader);
void write_header_map(json::Writer& writer, const HeaderMap& headers);

// The headers of a package download: the repository's, then the package's; a
// name in both keeps the repository's place and takes the package's value.
// The result refers to the texts of both maps, which must outlive it.
OrderedMap<std::string_view, std::string_view> collect_download_headers(const HeaderMap& repository,
                                                                        const HeaderMap& package);

}  // namespace brumo_vpm::records
