// JSON export and import of all records and of the practice's settings.
#include "../check_text.hpp"
#include "../crypto/container.hpp"
#include "../crypto/crypto.hpp"
#include "../error_texts.hpp"
#include "../files.hpp"
#include "../record_ids.hpp"
#include "../record_tables.hpp"
#include "../stored_json.hpp"
#include "commands.hpp"
#include "prescriptions.hpp"
#include "settings.hpp"

#include "../../migration/database.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace tnv {

namespace {

constexpr std::string_view kFormatTag = "tarnovelle_json_v2";
constexpr std::array<std::string_view, 8> kExportedSettings = {
    "halvexis_profil",   "halvexis_cabinet", "halvexis_notifications", "halvexis_prefs",
    "halvexis_security", "halvexis_meds",    "halvexis_tasks",         "halvexis_pathologies"};

// An import file larger than this is refused before it is read.
constexpr std::uintmax_t kImportMaxBytes = std::uintmax_t{256} * 1024 * 1024;

// One settings row as text; a value that is not text counts as undecodable and gives nothing.
// Only a failure of the database itself is an error.
std::expected<std::optional<std::string>, std::string> exported_setting_row(db::Connection& c,
                                                                           std::string_view name) {
    auto st = db::Statement::prepare(c, "SELECT v FROM settings WHERE k = ?1");
    if (!st) return std::unexpected(std::string("settings_get"));
    if (!st->bind_text(1, name)) return std::unexpected(std::string("settings_get"));
    auto row = st->step();
    if (!row) return std::unexpected(std::string("settings_get"));
    if (!*row || st->column_type(0) != SQLITE_TEXT) return std::optional<std::string>();
    return std::optional<std::string>(st->column_text(0));
}

// The export's text on its way into its file: collected in pieces of about a megabyte, each
// sealed first when a passphrase is given. The file is a private temporary one until the user
// has chosen where the export goes.
class ExportStream {
  public:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;

    ExportStream(int fd, std::optional<ContainerSealer> sealer)
        : fd_(fd), sealer_(std::move(sealer)) {
        text.reserve(kPiece + kPiece / 4);
    }
    ExportStream(const ExportStream&) = delete;
    ExportStream& operator=(const ExportStream&) = delete;
    ~ExportStream() { wipe(text.data(), text.capacity()); }

    // The text written so far that has not gone to the file yet; callers append to it.
    std::string text;

    bool start() { return !sealer_ || put(sealer_->header()); }
    // Sends the collected text on once a piece is full.
    bool flush_if_full() { return text.size() < kPiece || flush(); }
    // The rest of the text, then the tag.
    bool finish() {
        if (!flush()) return false;
        if (!sealer_) return true;
        std::array<std::uint8_t, 16> tag{};
        if (!sealer_->finish(tag)) return fail_cipher();
        return put(tag);
    }
    // The error of the first failure: the system's text, or the cipher's.
    std::string error() const {
        return cipher_failed_ ? std::string("chiffrement AES-GCM échoué")
                              : system_error_text(errno_);
    }

  private:
    bool flush() {
        const std::span<const std::uint8_t> plain(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        bool ok = true;
        if (sealer_) {
            ok = sealer_->update(plain, sealed_) ? put(sealed_) : fail_cipher();
        } else {
            ok = put(plain);
        }
        wipe(text.data(), text.size());
        text.clear();
        return ok;
    }
    bool put(std::span<const std::uint8_t> bytes) {
        if (write_all(fd_, bytes)) return true;
        errno_ = errno;
        return false;
    }
    bool fail_cipher() {
        cipher_failed_ = true;
        return false;
    }

    int fd_;
    std::optional<ContainerSealer> sealer_;
    std::vector<std::uint8_t> sealed_;
    int errno_ = 0;
    bool cipher_failed_ = false;
};

// Writes every row of one record table into the document's array, newest write first, each
// record's text as stored (re-indented), never the table at once.
std::expected<void, std::string> export_table(db::Connection& c, const RecordTable& table,
                                              const Key32& key, ExportStream& out) {
    const std::string name(table.name);
    auto st = db::Statement::prepare(c, record_sql(table).list);
    if (!st) return std::unexpected("prepare " + name + " : " + st.error());
    out.text += "  \"" + name + "\": [";
    BlobOpener opener(key);
    SecretBytes plain;
    bool any = false;
    for (bool first = true;; first = false) {
        auto row = st->step();
        if (!row) {
            return std::unexpected((first ? "query " : "lecture ") + name + " : " + row.error());
        }
        if (!*row) break;
        if (st->column_type(0) != SQLITE_BLOB && st->column_type(0) != SQLITE_TEXT)
            return std::unexpected("lecture " + name + " : colonne data illisible");
        if (auto r = opener.open(st->column_blob_view(0), plain); !r)
            return std::unexpected("déchiffrement " + name + " corrompu : " + r.error());
        out.text += any ? ",\n    " : "\n    ";
        any = true;
        switch (append_indented(out.text, plain.view(), 2)) {
        case StoredScan::Done: break;
        case StoredScan::TooDeep:
            return std::unexpected("déchiffrement " + name + " corrompu : " +
                                   stored_too_deep_error());
        case StoredScan::OtherForm: {
            // Not in our writer's form: through a value, which the writer then puts in that form.
            auto value = read_stored_value(plain.view());
            if (!value)
                return std::unexpected("déchiffrement " + name + " corrompu : " + value.error());
            try {
                out.text += indented_text(*value, 2);
            } catch (const json::exception& e) {
                return std::unexpected("sérialisation export : " + json_exception_text(e));
            }
            break;
        }
        }
        if (!out.flush_if_full()) return std::unexpected(out.error());
    }
    out.text += any ? "\n  ]" : "]";
    return {};
}

// The document in its indented form, member by member in ascending order of names, written as
// the rows are read; in one hold of the state lock, so that it is one consistent state.
std::expected<void, std::string> write_export_document(Context& ctx, ExportStream& out) {
    auto s = ctx.state.acquire();
    if (auto r = require_session(*s, kSessionNotOpen); !r) return std::unexpected(r.error());
    const std::int64_t export_ts = db::now_unix_secs();
    auto key = copy_dek(*s);
    if (!key) return std::unexpected(key.error());

    std::map<std::string_view, json> settings;
    for (auto name : kExportedSettings) {
        auto stored = exported_setting_row(s->db, name);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) continue;
        auto value = decode_setting_value(*key, **stored);
        if (value) settings.emplace(name, std::move(*value));
    }

    // The members: the record tables, the export's time, the settings held and the format's tag.
    struct Member {
        std::string_view name;
        const RecordTable* table = nullptr;
        const json* setting = nullptr;
    };
    std::vector<Member> members = {{"export_ts"}, {"version"}};
    for (const RecordTable& t : kRecordTables)
        members.push_back({t.name, &t});
    for (const auto& [name, value] : settings)
        members.push_back({name, nullptr, &value});
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });

    if (!out.start()) return std::unexpected(out.error());
    out.text += "{\n";
    for (const Member& m : members) {
        if (&m != &members.front()) out.text += ",\n";
        if (m.table != nullptr) {
            if (auto r = export_table(s->db, *m.table, *key, out); !r) return r;
            continue;
        }
        std::string value_text;
        if (m.setting != nullptr) {
            try {
                value_text = indented_text(*m.setting, 1);
            } catch (const json::exception& e) {
                return std::unexpected("sérialisation export : " + json_exception_text(e));
            }
        } else {
            value_text = m.name == "export_ts" ? std::to_string(export_ts)
                                               : "\"" + std::string(kFormatTag) + "\"";
        }
        out.text += "  \"";
        out.text += m.name;
        out.text += "\": ";
        out.text += value_text;
    }
    out.text += "\n}";
    return {};
}

BodyResult export_json_with_dialog(Context& ctx, const Args& args) {
    // The session first: a closed one answers that, whatever the passphrase, and costs no key.
    {
        auto s = ctx.state.acquire();
        if (auto r = require_session(*s, kSessionNotOpen); !r) return std::unexpected(r.error());
    }
    const std::string_view passphrase = args.opt_text_view("passphrase");
    const bool encrypted = !passphrase.empty();
    if (encrypted && passphrase.size() < 8)
        return std::unexpected(std::string("Passphrase trop courte (minimum 8 caractères)."));
    // The key is derived outside the state lock, so the lock is not held through it; the
    // document's own hold checks the session again.
    std::optional<ContainerSealer> sealer;
    if (encrypted) {
        auto started = ContainerSealer::start(passphrase);
        if (!started) return std::unexpected(started.error());
        sealer.emplace(std::move(*started));
    }

    // The text waits for the dialog in a file without a name, which nothing that ends the
    // process (a close, a crash, a kill) can leave behind.
    auto folder = PrivateTempDir::create();
    if (!folder) return std::unexpected(folder.error());
    auto fd_or = folder->create_unnamed_file();
    if (!fd_or) return std::unexpected(fd_or.error());
    UniqueFd fd(*fd_or);
    {
        ExportStream out(fd.get(), std::move(sealer));
        if (auto r = write_export_document(ctx, out); !r) return std::unexpected(r.error());
        if (!out.finish()) return std::unexpected(out.error());
    }

    const std::string mode = encrypted ? "encrypted" : "clear";
    const std::string ext = encrypted ? "tnv" : "json";
    FileDialogRequest dialog;
    dialog.default_path =
        "tarnovelle_" + mode + "_" + std::to_string(db::now_unix_secs()) + "." + ext;
    dialog.filters.push_back({encrypted ? "Export chiffré Tarnovelle" : "Fichier JSON", {ext}});
    auto path = ctx.app.save_dialog(dialog);
    if (!path) return json("cancelled");

    // The same check as every file command: never the live database or one of its companions.
    if (auto ok = check_output_path(*path); !ok) return std::unexpected(ok.error());
    if (auto w = place_file(fd.get(), *path); !w)
        return std::unexpected(w.error());
    return json("exported");
}

// The text's first invalid UTF-8 sequence, if any.
std::optional<std::string> utf8_problem(std::string_view s) {
    if (auto at = text::first_invalid_utf8(s))
        return "séquence invalide à la position " + std::to_string(*at);
    return std::nullopt;
}

// The settings members the import reads, each with the JSON kind it must have to count: the
// catalogue is merged, the profile's prescription block taken when the practice has none, and
// each of them taken whole when the installation has no value for it (after a reset of all
// data, the backup brings the doctor, the practice, the tasks and the theme back).
struct ImportedSetting {
    std::string_view name;
    bool object; // else an array
};
constexpr std::array<ImportedSetting, 5> kImportedSettings = {{{"halvexis_meds", false},
                                                               {"halvexis_profil", true},
                                                               {"halvexis_cabinet", true},
                                                               {"halvexis_prefs", true},
                                                               {"halvexis_tasks", false}}};
constexpr std::size_t kMeds = 0;
constexpr std::size_t kProfil = 1;

// What the import takes from the file, found in one pass over its text: where each object of
// the four record arrays lies, which of those arrays are there, and the settings members it
// reads. As when the text is read into one value, of a member given twice only the last counts.
struct ImportPlan {
    bool root_is_object = false;
    std::array<std::vector<std::string_view>, kRecordTables.size()> records; // in their order
    std::array<bool, kRecordTables.size()> has_table{}; // the member is an array
    std::array<std::optional<std::string_view>, kImportedSettings.size()> settings;
};

// Follows the parser through the file and fills the plan; nothing is kept but positions.
class PlanReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PlanReader> {
  public:
    PlanReader(const rapidjson::MemoryStream& in, std::string_view text, ImportPlan& plan)
        : in_(in), text_(text), plan_(plan) {}
    bool too_deep = false;
    bool lost = false; // the parser's position was not where its events said

    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ != 1) return true;
        member_.assign(s, n); // the parser's copy of the name lasts only for this call
        table_ = -1;
        setting_ = -1;
        for (std::size_t i = 0; i < kRecordTables.size(); ++i)
            if (member_ == kRecordTables[i].name) {
                table_ = static_cast<int>(i);
                plan_.records[i].clear();
                plan_.has_table[i] = false;
            }
        for (std::size_t i = 0; i < kImportedSettings.size(); ++i)
            if (member_ == kImportedSettings[i].name) {
                setting_ = static_cast<int>(i);
                plan_.settings[i].reset();
            }
        return true;
    }
    bool Default() { return true; }

  private:
    bool open(bool object) {
        if (depth_ >= kMaxJsonDepth) {
            too_deep = true;
            return false;
        }
        if (depth_ == 0) plan_.root_is_object = object;
        // The parser calls us with its bracket not yet taken: the stream stands on it.
        if (!at(object ? '{' : '[')) return false;
        starts_[depth_] = in_.Tell();
        kinds_[depth_] = object;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (!at(kinds_[depth_] ? '}' : ']')) return false;
        const std::size_t begin = starts_[depth_];
        const std::string_view span = text_.substr(begin, in_.Tell() + 1 - begin);
        if (depth_ == 2 && kinds_[2] && table_ >= 0 && !kinds_[1] && plan_.root_is_object)
            plan_.records[static_cast<std::size_t>(table_)].push_back(span);
        if (depth_ == 1 && plan_.root_is_object) {
            if (table_ >= 0 && !kinds_[1]) plan_.has_table[static_cast<std::size_t>(table_)] = true;
            if (setting_ >= 0 && kImportedSettings[static_cast<std::size_t>(setting_)].object == kinds_[1])
                plan_.settings[static_cast<std::size_t>(setting_)] = span;
        }
        return true;
    }

    bool at(char c) {
        if (in_.Tell() < text_.size() && text_[in_.Tell()] == c) return true;
        lost = true;
        return false;
    }

    const rapidjson::MemoryStream& in_;
    std::string_view text_;
    ImportPlan& plan_;
    std::size_t depth_ = 0;
    std::array<std::size_t, kMaxJsonDepth> starts_{};
    std::array<bool, kMaxJsonDepth> kinds_{}; // true: object
    std::string member_;
    int table_ = -1;
    int setting_ = -1;
};

// Checks the whole text as one JSON value and finds what the import takes from it.
std::expected<ImportPlan, std::string> plan_import(std::string_view text) {
    // The file format has no byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("JSON invalide : marque d'ordre des octets en tête"));
    ImportPlan plan;
    rapidjson::MemoryStream in(text.data(), text.size());
    PlanReader reader(in, text, plan);
    rapidjson::Reader parser;
    const auto r =
        parser.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(in,
                                                                                         reader);
    if (reader.too_deep) return std::unexpected("JSON invalide : " + too_deep_reason());
    if (reader.lost) return std::unexpected(std::string("JSON invalide : lecture interrompue"));
    if (r.IsError())
        return std::unexpected("JSON invalide : " + json_parse_error_text(r.Code()) + " (octet " +
                               std::to_string(r.Offset()) + ")");
    // Only white space may follow the value, up to the file's very end (a NUL byte included).
    std::size_t at = in.Tell();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                                text[at] == '\r'))
        ++at;
    if (at != text.size())
        return std::unexpected("JSON invalide : octets en trop après la valeur (octet " +
                               std::to_string(at) + ")");
    // An export is an object that holds the record lists (every export writes all four, empty
    // or not). Anything else (a list of medications, an empty object) would import nothing
    // and must not pass for a restored backup.
    if (!plan.root_is_object)
        return std::unexpected(std::string(
            "Ce fichier n'est pas un export Tarnovelle : son contenu n'est pas un objet JSON."));
    if (std::none_of(plan.has_table.begin(), plan.has_table.end(), [](bool b) { return b; }))
        return std::unexpected(std::string(
            "Ce fichier n'est pas un export Tarnovelle : il ne contient aucune des listes "
            "« patients », « consultations », « ordonnances » ou « agenda »."));
    return plan;
}

// One element of a record array, ready to be stored: its id, its patient's id and its compact
// text with sorted members. Our own exports' records are already in that form once the
// indentation is gone, and are then taken as they stand; anything else goes through a value.
struct ImportedRecord {
    std::optional<std::string> id;
    std::optional<std::string> patient_id;
    std::string text;
    std::optional<json> value; // read when needed: prescriptions are checked as values
};

std::expected<ImportedRecord, std::string> read_element(std::string_view element,
                                                        bool needs_value) {
    ImportedRecord r;
    std::string compact;
    compact.reserve(element.size());
    // Outside strings, white space is all the indentation adds.
    bool in_string = false;
    for (std::size_t i = 0; i < element.size(); ++i) {
        const char c = element[i];
        if (in_string) {
            compact += c;
            if (c == '\\') compact += element[++i];
            else if (c == '"') in_string = false;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            compact += c;
            in_string = c == '"';
        }
    }
    if (!needs_value && scan_stored_form(compact) == StoredScan::Done) {
        r.id = stored_member_id(compact, kIdMember);
        r.patient_id = stored_member_id(compact, kPatientIdMember);
        r.text = std::move(compact);
        return r;
    }
    auto value = parse_depth_limited(element);
    if (!value)
        return std::unexpected("JSON invalide : " +
                               (value.error().empty() ? std::string("enregistrement illisible")
                                                      : value.error()));
    if (auto it = value->find(kIdMember); it != value->end()) r.id = id_to_string(*it);
    if (auto it = value->find(kPatientIdMember); it != value->end())
        r.patient_id = id_to_string(*it);
    try {
        r.text = compact_json(*value);
    } catch (const json::exception& e) {
        return std::unexpected(json_exception_text(e));
    }
    r.value = std::move(*value);
    return r;
}

db::Status import_record(db::Connection& c, const RecordTable& table, const ImportedRecord& rec,
                         const Key32& key) {
    auto blob = encrypt_blob(
        key, {reinterpret_cast<const std::uint8_t*>(rec.text.data()), rec.text.size()});
    if (!blob) return std::unexpected(blob.error());
    auto st = db::Statement::prepare(c, record_sql(table).insert);
    if (!st) return std::unexpected(st.error());
    int i = 1;
    if (auto b = st->bind_text(i++, *rec.id); !b) return b;
    if (table.patient_link) {
        if (auto b = rec.patient_id ? st->bind_text(i, *rec.patient_id) : st->bind_null(i); !b)
            return b;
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
        return {};
    };
    // The names already in the list, so that each item is looked up once.
    std::unordered_set<std::string> names;
    for (const auto& m : merged) names.insert(name_of(m));
    for (const auto& item : imported)
        if (names.insert(name_of(item)).second) merged.push_back(item);
    return store_setting(c, key, "halvexis_meds", merged);
}

// Whether the installation has no value for a setting: no row, or the null that the reset of
// all data leaves. A stored value, even one that cannot be read, counts as a value.
std::expected<bool, std::string> setting_absent(db::Connection& c, const Key32& key,
                                                std::string_view name) {
    auto stored = settings_get(c, name);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return true;
    auto v = decode_setting_value(key, **stored);
    return v && v->is_null();
}

// An imported setting is taken whole where the installation has none, never over a stored one.
db::Status take_setting_if_absent(db::Connection& c, const Key32& key, std::string_view name,
                                  const json& imported) {
    auto absent = setting_absent(c, key, name);
    if (!absent) return std::unexpected(absent.error());
    if (!*absent) return {};
    return store_setting(c, key, name, imported);
}

// Without a profile here the imported one is taken whole, checked as a save checks it;
// otherwise only its prescription block, and only when the stored profile has none.
db::Status merge_profile(db::Connection& c, const Key32& key, const json& imported) {
    auto absent = setting_absent(c, key, "halvexis_profil");
    if (!absent) return std::unexpected(absent.error());
    if (*absent) {
        if (auto ok = validate_profile(imported); !ok) return std::unexpected(ok.error());
        return store_setting(c, key, "halvexis_profil", imported);
    }
    if (!imported.contains("ordonnance")) return {};
    auto stored = settings_get(c, "halvexis_profil");
    if (!stored) return std::unexpected(stored.error());
    std::optional<json> current;
    if (*stored) {
        auto v = decode_setting_value(key, **stored);
        if (!v) return std::unexpected(v.error());
        current = std::move(*v);
    }
    auto merged = merge_profile_ordonnance(current, imported);
    if (!merged) return std::unexpected(merged.error());
    if (!*merged) return {};
    return store_setting(c, key, "halvexis_profil", **merged);
}

// A settings member of the file read as a value; the parser has already checked its text.
std::expected<json, std::string> member_value(std::string_view text) {
    auto v = parse_depth_limited(text);
    if (!v)
        return std::unexpected("JSON invalide : " + (v.error().empty()
                                                         ? std::string("valeur illisible")
                                                         : v.error()));
    return v;
}

BodyResult import_json_with_dialog(Context& ctx, const Args& args) {
    FileDialogRequest dialog;
    dialog.filters.push_back({"Exports Tarnovelle", {"json", "tnv"}});
    auto path = ctx.app.open_dialog(dialog);
    if (!path) return json("cancelled");

    auto file = read_input_file(*path, kImportMaxBytes);
    if (!file) return std::unexpected(file.error());

    // The text is read where it lies: the file's bytes, or the decrypted container.
    SecretBytes plain;
    std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    if (looks_like_container(*file)) {
        const std::string_view passphrase = args.opt_text_view("passphrase");
        if (passphrase.empty()) return std::unexpected(std::string("NEEDS_PASSPHRASE"));
        auto opened = open_export(*file, passphrase);
        if (!opened) return std::unexpected(opened.error());
        plain = std::move(*opened);
        std::vector<std::uint8_t>().swap(*file); // only the plain text is needed from here on
        text = plain.view();
        if (auto bad = utf8_problem(text))
            return std::unexpected("JSON déchiffré non UTF-8 : " + *bad);
    } else {
        if (auto bad = utf8_problem(text)) return std::unexpected("Fichier non UTF-8 : " + *bad);
    }
    auto plan = plan_import(text);
    if (!plan) return std::unexpected(plan.error());
    std::array<std::optional<json>, kImportedSettings.size()> settings;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!plan->settings[i]) continue;
        auto v = member_value(*plan->settings[i]);
        if (!v) return std::unexpected(v.error());
        settings[i] = std::move(*v);
    }

    auto s = ctx.state.acquire();
    if (auto r = require_session(*s); !r) return std::unexpected(r.error());
    auto tx = db::ExclusiveTx::begin(s->db);
    if (!tx) return std::unexpected(tx.error());

    for (std::size_t t = 0; t < kRecordTables.size(); ++t) {
        const RecordTable& table = kRecordTables[t];
        const bool prescriptions = table.checks_print_settings;
        for (const std::string_view element : plan->records[t]) {
            auto rec = read_element(element, prescriptions);
            if (!rec) return std::unexpected(rec.error());
            if (!rec->id) continue;
            if (prescriptions) {
                if (auto ok = validate_print_settings(*rec->value); !ok)
                    return std::unexpected(ok.error());
            }
            auto key = copy_dek(*s);
            if (!key) return std::unexpected(key.error());
            if (auto w = import_record(s->db, table, *rec, *key); !w)
                return std::unexpected(w.error());
        }
    }

    if (s->dek) {
        auto key = copy_dek(*s);
        for (std::size_t i = 0; i < settings.size(); ++i) {
            if (!settings[i]) continue;
            const std::string_view name = kImportedSettings[i].name;
            auto r = i == kMeds     ? merge_catalogue(s->db, *key, *settings[i])
                     : i == kProfil ? merge_profile(s->db, *key, *settings[i])
                                    : take_setting_if_absent(s->db, *key, name, *settings[i]);
            if (!r) return std::unexpected(r.error());
        }
    }

    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    ctx.app.emit("db-restored", nullptr);
    return json("imported");
}

} // namespace

void add_exchange_commands(CommandList& c) {
    using enum ArgType;
    c.add("export_json_with_dialog", {{"passphrase", OptText, kSecret}}, export_json_with_dialog);
    c.add("import_json_with_dialog", {{"passphrase", OptText, kSecret}}, import_json_with_dialog);
}

} // namespace tnv
