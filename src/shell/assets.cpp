/*
 * Finds embedded files by binary search, unpacks them and picks a content type from the file
 * extension. load_asset() chains the three steps: find_asset() gives the table entry, decompress()
 * its body, content_type_for() its type. Nothing is cached, so each load decompresses again.
 */
#include "assets.hpp"

#include <algorithm>
#include <brotli/decode.h>
#include <utility>

namespace tnv::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
    // Just one slash is removed: "/a.js" finds "a.js", but "//a.js" searches for "/a.js".
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) return nullptr;
    const auto table = embedded_assets();
    auto it =
        std::lower_bound(table.begin(), table.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    // The search gives the first entry not less than the path, which may be the end or a different
    // file, so both are checked. It relies on the table being sorted by the same comparison.
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> decompress(const EmbeddedAsset& a) {
    std::string out(a.size, '\0');
    // On entry n is the buffer's capacity, afterwards the number of bytes written. A stream that
    // unpacks to fewer bytes than the recorded size is therefore an error, as is one that doesn't
    // fit.
    size_t n = out.size();
    const auto r = BrotliDecoderDecompress(a.compressed.size(),
                                           reinterpret_cast<const uint8_t*>(a.compressed.data()),
                                           &n, reinterpret_cast<uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || n != a.size)
        return std::unexpected("ressource " + std::string(a.path) + " illisible");
    return out;
}

std::optional<Asset> load_asset(std::string_view path) {
    const EmbeddedAsset* a = find_asset(path);
    if (a == nullptr) return std::nullopt;
    auto body = decompress(*a);
    // The error text is dropped here, so callers see an unreadable entry the same way as an absent
    // one.
    if (!body) return std::nullopt;
    return Asset{std::move(*body), content_type_for(a->path)};
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
    };
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The dot must come after the last slash: "v1.2/readme" has no extension and gets the fallback
    // type. Since the last dot counts, "app.min.js" is matched as ".js". The comparison is
    // case-sensitive, so ".PNG" also falls back.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto ext = path.substr(dot);
        for (const auto& [e, t] : types)
            if (e == ext) return t;
    }
    return "application/octet-stream";
}

} // namespace tnv::shell
