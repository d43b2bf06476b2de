#include "setup.hpp"

#include "../migration/database.hpp"
#include "config.hpp"
#include "error_texts.hpp"
#include "files.hpp"
#include "platform.hpp"

namespace tnv {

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
