// JSON export and import of all records and of the practice's settings.
#include "check_text.hpp"
#include "commands.hpp"
#include "container.hpp"
#include "crypto.hpp"
#include "files.hpp"
#include "prescriptions.hpp"
#include "records.hpp"
#include "settings.hpp"

#include "../migration/database.hpp"

#include <array>
#include <string_view>

namespace tnv {

namespace {

// Written under "version" on export. The import below goes by the members it finds and does not
// read this tag.
constexpr std::string_view kFormatTag = "tarnovelle_json_v2";
// Each name serves both as SQL table name and as member name in the document. A table added here
// also needs its own branch in insert_sql, which treats an unlisted name as agenda.
constexpr std::array<std::string_view, 4> kTables = {"patients", "consultations", "ordonnances",
                                                     "agenda"};
// The export writes all of these that are stored and decode; the import takes back only the
// halvexis_meds list and, from halvexis_profil, what merge_profile accepts.
constexpr std::array<std::string_view, 8> kExportedSettings = {
    "halvexis_profil",   "halvexis_cabinet", "halvexis_notifications", "halvexis_prefs",
    "halvexis_security", "halvexis_meds",    "halvexis_tasks",         "halvexis_pathologies"};

// An import file larger than this is refused before it is read.
constexpr std::uintmax_t kImportMaxBytes = std::uintmax_t{256} * 1024 * 1024;
// Deeper JSON than this is refused while parsing; no export document comes near it.
constexpr int kImportMaxDepth = 256;

// Reads every row of one record table, newest write first, decrypted as stored.
std::expected<json, std::string> export_table(db::Connection& c, std::string_view table,
                                              const Key32& key) {
    const std::string name(table);
    // SQL cannot bind a table name as a parameter, so it is joined into the statement; `table`
    // must come from kTables, never from input.
    auto st = db::Statement::prepare(c, "SELECT data FROM " + name + " ORDER BY ts DESC");
    if (!st) return std::unexpected("prepare " + name + " : " + st.error());
    json rows = json::array();
    // `first` only picks the error wording: a failure of the first step is reported as "query", a
    // later one as "lecture".
    for (bool first = true;; first = false) {
        auto row = st->step();
        if (!row) {
            return std::unexpected((first ? "query " : "lecture ") + name + " : " + row.error());
        }
        // End of the rows. An empty table gives an empty array, so its member is still present in
        // the document.
        if (!*row) break;
        // Text is accepted beside blobs because both can be read as bytes; a NULL or a number
        // fails the export here, before decryption.
        if (st->column_type(0) != SQLITE_BLOB && st->column_type(0) != SQLITE_TEXT)
            return std::unexpected("lecture " + name + " : colonne data illisible");
        // One row that does not decrypt fails the whole export, so the document never silently
        // lacks a record.
        auto value = decrypt_json(key, st->column_blob_view(0));
        if (!value)
            return std::unexpected("déchiffrement " + name + " corrompu : " + value.error());
        rows.push_back(std::move(*value));
    }
    return rows;
}

// The document of everything exported; read in one hold of the state lock.
std::expected<json, std::string> build_export_document(Context& ctx) {
    // The hold ends with this function, so the caller writes the JSON, seals it and waits on the
    // dialog without blocking other users of the state.
    auto s = ctx.state.acquire();
    if (auto r = require_session(*s, "Session non ouverte"); !r) return std::unexpected(r.error());
    json doc = json::object();
    doc["version"] = kFormatTag;
    doc["export_ts"] = db::now_unix_secs();
    auto key = copy_dek(*s);
    if (!key) return std::unexpected(key.error());
    for (auto table : kTables) {
        auto rows = export_table(s->db, table, *key);
        if (!rows) return std::unexpected(rows.error());
        doc[std::string(table)] = std::move(*rows);
    }
    for (auto name : kExportedSettings) {
        auto stored = settings_get(s->db, name);
        // A database failure fails the export; only a value that does not decode is left out.
        if (!stored) return std::unexpected(stored.error());
        // A setting that was never stored gets no member at all, rather than a null one.
        if (!*stored) continue;
        auto value = decode_setting_value(*key, **stored);
        if (value) doc[std::string(name)] = std::move(*value);
    }
    return doc;
}

// All that can fail before the file is written, from reading the records to sealing them, is done
// before the dialog opens, so the user is not asked for a path in vain.
CommandResult export_json_with_dialog(Context& ctx, const Args& args) {
    auto doc = build_export_document(ctx);
    if (!doc) return std::unexpected(doc.error());

    std::string text;
    try {
        text = doc->dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        return std::unexpected(std::string("sérialisation export : ") + e.what());
    }

    // No passphrase and an empty one mean the same: an export in clear. A length of 1 to 7 is
    // refused rather than taken as a wish for clear text.
    const auto passphrase = args.opt_text("passphrase").value_or("");
    const bool encrypted = !passphrase.empty();
    if (encrypted && passphrase.size() < 8)
        return std::unexpected(std::string("Passphrase trop courte (minimum 8 caractères)."));

    // A view into `text`, without a copy. In the encrypted case the swap below frees that buffer,
    // so `plain` must not be read after it.
    const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    std::vector<std::uint8_t> sealed;
    if (encrypted) {
        auto c = seal_export(plain, passphrase);
        if (!c) return std::unexpected(c.error());
        sealed = std::move(*c);
        // The clear text is no longer needed; do not hold both while the dialog is open.
        std::string().swap(text);
    }
    // Chooses the buffer that is still alive: `sealed` once the clear text has been released,
    // otherwise `text` through `plain`.
    const std::span<const std::uint8_t> bytes =
        encrypted ? std::span<const std::uint8_t>(sealed) : plain;

    // At second 1000 the proposed name is tarnovelle_encrypted_1000.tnv or
    // tarnovelle_clear_1000.json.
    const std::string mode = encrypted ? "encrypted" : "clear";
    const std::string ext = encrypted ? "tnv" : "json";
    FileDialogRequest dialog;
    dialog.default_path =
        "tarnovelle_" + mode + "_" + std::to_string(db::now_unix_secs()) + "." + ext;
    dialog.filters.push_back({encrypted ? "Export chiffré Tarnovelle" : "Fichier JSON", {ext}});
    auto path = ctx.app.save_dialog(dialog);
    // Closing the dialog is a success with its own answer, not an error; nothing has been written
    // by then.
    if (!path) return json("cancelled");

    // Written beside the target and renamed into place: a failure never leaves half a file.
    if (auto w = write_file_atomic(*path, bytes); !w) return std::unexpected(w.error());
    return json("exported");
}

// The text's first invalid UTF-8 sequence, if any.
std::optional<std::string> utf8_problem(std::string_view s) {
    if (auto at = text::first_invalid_utf8(s))
        return "séquence invalide à la position " + std::to_string(*at);
    return std::nullopt;
}

// Deliberately unrelated to json::exception, so that parse_import can tell its own depth limit
// from the parser's errors.
struct TooDeep {};

// The caller checks the UTF-8 beforehand, so that such a fault is reported with its position and
// not as a syntax error.
std::expected<json, std::string> parse_import(std::string_view text) {
    // The parser would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("JSON invalide : marque d'ordre des octets en tête"));
    try {
        return json::parse(
            text.begin(), text.end(),
            [](int depth, json::parse_event_t, json&) {
                // The parser calls this as it goes, so the throw stops it before the rest is read.
                // A depth of 256 passes, 257 is refused.
                if (depth > kImportMaxDepth) throw TooDeep{};
                // True keeps the value; false would make the parser drop it from the result.
                return true;
            },
            true, false);
    } catch (const TooDeep&) {
        return std::unexpected("JSON invalide : imbrication de plus de " +
                               std::to_string(kImportMaxDepth) + " niveaux");
    } catch (const json::exception& e) {
        return std::unexpected(std::string("JSON invalide : ") + e.what());
    }
}

// With OR IGNORE, a row that would break a uniqueness rule is skipped without an error, so a
// record already stored under that id keeps its content. The parameter order must match the
// binding order in import_record.
const char* insert_sql(std::string_view table) {
    if (table == "patients")
        return "INSERT OR IGNORE INTO patients (id, data, ts) VALUES (?1, ?2, ?3)";
    if (table == "consultations")
        return "INSERT OR IGNORE INTO consultations (id, patient_id, data, ts) VALUES (?1, ?2, ?3, "
               "?4)";
    if (table == "ordonnances")
        return "INSERT OR IGNORE INTO ordonnances (id, data, ts) VALUES (?1, ?2, ?3)";
    return "INSERT OR IGNORE INTO agenda (id, data, ts) VALUES (?1, ?2, ?3)";
}

// The whole element is stored encrypted in `data`, while its id, and a consultation's patient id,
// are bound beside it unencrypted. `ts` is the moment of the import, not a time taken from the
// document.
db::Status import_record(db::Connection& c, std::string_view table, const std::string& id,
                         const json& element, const Key32& key) {
    std::string text;
    try {
        text = compact_json(element);
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    auto blob =
        encrypt_blob(key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!blob) return std::unexpected(blob.error());
    auto st = db::Statement::prepare(c, insert_sql(table));
    if (!st) return std::unexpected(st.error());
    // Counts the parameters as they are bound: id 1, data 2, ts 3; for a consultation id 1,
    // patient_id 2, data 3, ts 4.
    int i = 1;
    if (auto b = st->bind_text(i++, id); !b) return b;
    if (table == "consultations") {
        // The test for the key must come first, since operator[] on a const object requires the
        // key to exist. A missing or unusable patient id is stored as NULL.
        const auto pid =
            element.contains("patient_id") ? id_to_string(element["patient_id"]) : std::nullopt;
        if (auto b = pid ? st->bind_text(i, *pid) : st->bind_null(i); !b) return b;
        ++i;
    }
    if (auto b = st->bind_blob(i++, *blob); !b) return b;
    if (auto b = st->bind_int64(i, db::now_unix_secs()); !b) return b;
    return st->run();
}

db::Status store_setting(db::Connection& c, const Key32& key, std::string_view name,
                         const json& v) {
    auto encoded = encode_setting_value(key, v);
    if (!encoded) return std::unexpected(encoded.error());
    return settings_set(c, name, *encoded);
}

// Stored items first, then each imported item whose name is not in the list yet.
db::Status merge_catalogue(db::Connection& c, const Key32& key, const json& imported) {
    auto stored = settings_get(c, "halvexis_meds");
    // A database failure must not overwrite the doctor's catalogue with the imported one.
    if (!stored) return std::unexpected(stored.error());
    json merged = json::array();
    if (*stored) {
        auto v = decode_setting_value(key, **stored);
        if (v && v->is_array()) merged = std::move(*v);
    }
    const auto name_of = [](const json& item) -> std::string {
        if (item.is_object()) {
            auto n = item.find("name");
            if (n != item.end() && n->is_string()) return n->get<std::string>();
        }
        // Items without a text name all count as having the empty name, so at most one of them is
        // added.
        return {};
    };
    // `merged` grows during the loop, so repeats within the import are dropped too: stored [A]
    // with imported [A, B, B] gives [A, B]. On equal names the stored item wins, whatever its
    // other fields hold.
    for (const auto& item : imported) {
        const std::string name = name_of(item);
        bool present = false;
        for (const auto& m : merged)
            if (name_of(m) == name) {
                present = true;
                break;
            }
        if (!present) merged.push_back(item);
    }
    return store_setting(c, key, "halvexis_meds", merged);
}

db::Status merge_profile(db::Connection& c, const Key32& key, const json& imported) {
    auto stored = settings_get(c, "halvexis_profil");
    if (!stored) return std::unexpected(stored.error());
    std::optional<json> current;
    if (*stored) {
        auto v = decode_setting_value(key, **stored);
        // A stored profile that does not decode stops the import, so it is not written over.
        if (!v) return std::unexpected(v.error());
        current = std::move(*v);
    }
    auto merged = merge_profile_ordonnance(current, imported);
    if (!merged) return std::unexpected(merged.error());
    // An empty result means there is nothing to write: the stored profile stays as it is and the
    // import goes on.
    if (!*merged) return {};
    return store_setting(c, key, "halvexis_profil", **merged);
}

// Choosing, reading, decrypting and parsing the file come before the state lock is taken, so a
// slow user or a large file does not hold up other commands. The database is touched only once the
// whole document has parsed.
CommandResult import_json_with_dialog(Context& ctx, const Args& args) {
    FileDialogRequest dialog;
    dialog.filters.push_back({"Exports Tarnovelle", {"json", "tnv"}});
    auto path = ctx.app.open_dialog(dialog);
    if (!path) return json("cancelled");

    auto file = read_input_file(*path, kImportMaxBytes);
    if (!file) return std::unexpected(file.error());

    // The text is parsed where it lies: the file's bytes, or the decrypted container.
    SecretBytes plain;
    // Only a view: `file` and `plain` are both declared at this level so that whichever it points
    // to outlives the parse.
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    if (looks_like_container(*file)) {
        const auto passphrase = args.opt_text("passphrase").value_or("");
        // Answered before any decryption is tried. Nothing is kept between calls, so a new call
        // with the passphrase opens the dialog again.
        if (passphrase.empty()) return std::unexpected(std::string("NEEDS_PASSPHRASE"));
        auto opened = open_export(*file, passphrase);
        if (!opened) return std::unexpected(opened.error());
        plain = std::move(*opened);
        // The view is taken from `plain` after the move, because `opened` is gone at the end of
        // this block.
        text = plain.view();
        if (auto bad = utf8_problem(text))
            return std::unexpected("JSON déchiffré non UTF-8 : " + *bad);
    } else {
        if (auto bad = utf8_problem(text)) return std::unexpected("Fichier non UTF-8 : " + *bad);
    }
    auto root = parse_import(text);
    if (!root) return std::unexpected(root.error());

    auto s = ctx.state.acquire();
    // Checked under the same hold as the writes below, since the session could have ended while
    // the dialog was open.
    if (auto r = require_session(*s); !r) return std::unexpected(r.error());
    // Records and settings share this one transaction; each error return below leaves it before
    // the commit.
    auto tx = db::ExclusiveTx::begin(s->db);
    if (!tx) return std::unexpected(tx.error());

    for (auto table : kTables) {
        if (!root->is_object()) break;
        auto member = root->find(std::string(table));
        // A table that is missing or is not a list is passed over, so a partial document can be
        // imported.
        if (member == root->end() || !member->is_array()) continue;
        for (const auto& element : *member) {
            // Elements without a usable id are skipped, not treated as errors.
            if (!element.is_object() || !element.contains("id")) continue;
            auto id = id_to_string(element["id"]);
            if (!id) continue;
            // Unlike a missing id, print settings that fail validation end the whole import,
            // including the records already inserted in this transaction.
            if (table == "ordonnances") {
                if (auto ok = validate_print_settings(element); !ok)
                    return std::unexpected(ok.error());
            }
            auto key = copy_dek(*s);
            if (!key) return std::unexpected(key.error());
            if (auto w = import_record(s->db, table, *id, element, *key); !w)
                return std::unexpected(w.error());
        }
    }

    // With no key in the state, the settings are left out and the import can still finish.
    if (s->dek && root->is_object()) {
        auto key = copy_dek(*s);
        if (auto meds = root->find("halvexis_meds"); meds != root->end() && meds->is_array()) {
            if (auto r = merge_catalogue(s->db, *key, *meds); !r) return std::unexpected(r.error());
        }
        // A profile without an "ordonnance" member has nothing to merge and is ignored.
        if (auto profil = root->find("halvexis_profil");
            profil != root->end() && profil->is_object() && profil->contains("ordonnance")) {
            if (auto r = merge_profile(s->db, *key, *profil); !r) return std::unexpected(r.error());
        }
    }

    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    // Sent only after the commit, so whoever reacts by reading the records again finds the
    // imported ones.
    ctx.app.emit("db-restored", nullptr);
    return json("imported");
}

} // namespace

// The bodies are private to this unit; this table is how they are reached, under the command names
// used as keys.
void add_exchange_commands(BodyTable& t) {
    t["export_json_with_dialog"] = export_json_with_dialog;
    t["import_json_with_dialog"] = import_json_with_dialog;
}

} // namespace tnv
