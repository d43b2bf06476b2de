#pragma once
// The front end compiled into the executable: every staged file, Brotli-compressed, found by
// its path. Nothing outside this table is ever served.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tnv::shell {

struct EmbeddedAsset {
    std::string_view path;       // as in the staged folder, e.g. "meds/index.json"
    std::string_view compressed; // Brotli stream
    std::size_t size;            // decompressed size
};

// The generated table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

struct Asset {
    std::string body;
    std::string_view content_type;
};

// The asset at a request path ("/" or "" gives nothing; a leading "/" is allowed).
const EmbeddedAsset* find_asset(std::string_view path);
// Decompresses one table entry.
std::expected<std::string, std::string> decompress(const EmbeddedAsset& a);
// Looks up and decompresses; nothing when the path is not in the table.
std::optional<Asset> load_asset(std::string_view path);
std::string_view content_type_for(std::string_view path);

} // namespace tnv::shell
