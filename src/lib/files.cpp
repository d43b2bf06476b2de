/*
 * Checks paths that callers name and turns save requests into calls of save_file, whose failures
 * come back as text. A path passes the character test, then the absolute test, then the comparison
 * with the live database; the first refusal ends the checks. Both write_file_atomic forms and
 * place_file differ only in the content they hand over.
 */
#include "files.hpp"

#include "config.hpp"
#include "error_texts.hpp"
#include "files_system.hpp"
#include "platform.hpp"

#include <array>
#include <system_error>

namespace tnv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRelativePath = "chemin relatif refusé (un chemin absolu est attendu)";
constexpr const char* kLiveDatabase =
    "le fichier de la base de données en service ne peut pas être utilisé";
constexpr const char* kControlCharacter = "caractère de contrôle dans le chemin refusé";

constexpr const char* kNotReplaced =
    "l'emplacement choisi n'est pas un fichier ordinaire et n'est pas remplacé";

std::expected<void, std::string> as_system_text(const std::expected<void, SaveFailure>& r) {
    if (r) return {};
    // Tested before the error number is used, so a refused target gets its own French reason
    // instead of a system text.
    if (r.error().step == SaveStep::not_regular) return std::unexpected(std::string(kNotReplaced));
    return std::unexpected(system_error_text(r.error().error));
}

} // namespace

namespace files_system {

fs::path canonical_or_normal(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    // The fallback works on the text alone: "/a/b/../c" becomes "/a/c" and links stay unresolved.
    return ec ? p.lexically_normal() : c;
}

std::expected<void, std::string> check_named_path(const fs::path& p) {
    // First: the system would read such a path only up to a NUL byte, so every comparison
    // below would be about another file than the one written.
    if (auto bad = path_text_problem(p.native())) return std::unexpected(*bad);
    if (!p.is_absolute()) return std::unexpected(std::string(kRelativePath));
    auto live = names_live_database(p);
    // When the comparison itself fails, the path is refused too.
    if (!live) return std::unexpected(live.error());
    if (*live) return std::unexpected(std::string(kLiveDatabase));
    return {};
}

std::string random_hex(std::size_t n_bytes) {
    std::array<std::uint8_t, 16> b{};
    platform().random_bytes(std::span(b.data(), n_bytes));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n_bytes; ++i) {
        // High half first, so the byte 0xA7 gives "a7" and the result has two digits per byte.
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

} // namespace files_system

using files_system::check_named_path;

std::optional<std::string> path_text_problem(std::string_view text) {
    // Unsigned matters: where char is signed, the UTF-8 bytes of "é" (0xC3 0xA9) would be negative
    // and count as below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return std::string(kControlCharacter);
    return std::nullopt;
}

std::expected<fs::path, std::string> live_database_path() {
    auto dir = platform().data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / std::string(config::database_file);
}

std::expected<void, std::string> check_output_path(const fs::path& p) {
    return check_named_path(p);
}

std::expected<void, std::string> write_file_atomic(const fs::path& target,
                                                   std::span<const std::uint8_t> bytes) {
    // The lambda holds only a view, so the caller's bytes must stay alive until the save returns.
    return write_file_atomic(target, [bytes](int fd) { return write_all(fd, bytes); });
}

std::expected<void, std::string> write_file_atomic(const fs::path& target,
                                                   const std::function<bool(int fd)>& fill) {
    return as_system_text(save_file(target, SaveMode::keep_mode, {fill}));
}

PrivateTempDir::~PrivateTempDir() {
    // A moved-from object has an empty path and no longer owns the folder.
    if (p_.empty()) return;
    std::error_code ec;
    // The error_code form reports a failure without throwing out of the destructor. lock_ is
    // closed after this body, so the folder stays locked during removal.
    fs::remove_all(p_, ec);
}

bool is_work_file_name(std::string_view name) {
    return name.starts_with("exp_") || name.starts_with("imp_") || name == "export.tmp";
}

std::expected<void, std::string> place_file(int fd, const fs::path& target) {
    // With no fill function, the content comes from fd.
    return as_system_text(save_file(target, SaveMode::keep_mode, {nullptr, fd}));
}

} // namespace tnv
