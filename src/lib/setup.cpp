#include "setup.hpp"

#include "../migration/database.hpp"
#include "config.hpp"
#include "error_texts.hpp"
#include "files.hpp"
#include "platform.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace tnv {

namespace {

// Creates the folder and its missing parents, private to the user; an existing folder is kept.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path cur;
    for (const auto& part : dir) {
        cur /= part;
        if (cur == cur.root_path()) continue;
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(cur.string() + " : " + system_error_text(errno));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + " : " + system_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " : " + system_error_text(ENOTDIR));
    return {};
}

} // namespace

std::expected<SetupResult, std::string> setup_app() {
    auto dir = platform().data_dir();
    if (!dir) return std::unexpected("AppData introuvable : " + dir.error());
    if (auto r = create_private_dirs(*dir); !r)
        return std::unexpected("création dossier AppData : " + r.error());
    // Work files of a snapshot or restore that a crash interrupted hold a whole copy of a
    // database; nothing else would ever remove them.
    remove_stale_work_files();
    const auto db_path = *dir / std::string(config::database_file);
    auto conn = db::open_db(db_path);
    if (!conn) return std::unexpected("ouverture SQLite : " + conn.error());
    SetupResult out{*dir, db_path, std::make_unique<StateLock>(std::move(*conn))};
    return out;
}

} // namespace tnv
