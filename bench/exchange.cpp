// The JSON export (clear and sealed) and the import of a busy practice's records (10,000
// patients of about 1 KB, 50,000 consultations of about 2 KB), through the dispatcher with
// dialogs that answer a file in a private folder, each timed beside its floor in the same
// iterations, a floor doing no JSON work:
//   export: reading and decrypting the same rows, then writing and flushing a file of the
//           export's size (and, sealed, one Argon2id derivation of the container's cost);
//   import: reading the file, then encrypting and inserting the same rows in one transaction.
// "Time" is ours; "ratio" is ours / floor; the peak counters are the resident memory each side
// adds at its peak, in MiB. The "old" counters time, once a run, the earlier road through JSON
// values: the whole document built as one value and written out as one text (sealed whole with
// a passphrase), and the whole file read into one value before its records are stored.
#include "lib/check_text.hpp"
#include "lib/record_ids.hpp"
#include "lib/commands/settings.hpp"
#include "lib/crypto/container.hpp"
#include "lib/files.hpp"
#include "support.hpp"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using nlohmann::json;
using tnv::bench::kConsultations;
using tnv::bench::kPatients;
using tnv::bench::Native;
using tnv::bench::SampleTable;

// One database filled once for both benchmarks, and the export file the dialogs answer.
struct Practice {
    Practice() {
        n.open_session();
        fill(n, kPatients);
        fill(n, kConsultations);
        n.app.save_answer = file;
        n.app.open_answer = file;
        if (auto r = n.disp->call("export_json_with_dialog"); !r || *r != json("exported"))
            throw std::runtime_error("export_json_with_dialog failed");
        for (const SampleTable* t : {&kPatients, &kConsultations})
            for (int i = 0; i < t->count; ++i) {
                const json rec = t->make(i);
                rows.push_back({t, rec["id"].get<std::string>(), tnv::compact_json(rec)});
            }
    }
    Native n;
    std::filesystem::path file = n.plat.work_dir() / "export.json";
    std::filesystem::path floor_file = n.plat.work_dir() / "floor.bin";
    std::filesystem::path old_file = n.plat.work_dir() / "old.json";
    // What the import's floor stores: each record's table, id and compact text.
    struct Row {
        const SampleTable* table;
        std::string id;
        std::string text;
    };
    std::vector<Row> rows;
};

Practice& practice() {
    static Practice p;
    return p;
}

std::size_t floor_read_all(Native& n) {
    return floor_read(n, kPatients) + floor_read(n, kConsultations);
}

// Writes and flushes a file of that many bytes.
void floor_write(const std::filesystem::path& p, std::size_t bytes) {
    static const std::vector<std::uint8_t> piece(1 << 20, 'x');
    tnv::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min(piece.size(), bytes - done);
        if (!tnv::write_all(fd.get(), std::span(piece.data(), n)))
            throw std::runtime_error("write");
        done += n;
    }
    if (::fsync(fd.get()) != 0) throw std::runtime_error("fsync");
}

// Reads the file, then encrypts and inserts the rows in one transaction.
void floor_import(Practice& p) {
    auto bytes = tnv::read_input_file(p.file, std::uint64_t{1} << 30);
    if (!bytes) throw std::runtime_error(bytes.error());
    auto s = p.n.state->acquire();
    if (auto r = s->db.exec("BEGIN;"); !r) throw std::runtime_error(r.error());
    for (const auto& row : p.rows) {
        auto blob = tnv::encrypt_blob(
            p.n.key, {reinterpret_cast<const std::uint8_t*>(row.text.data()), row.text.size()});
        auto st = tnv::db::Statement::prepare(s->db, row.table->insert);
        if (!blob || !st) throw std::runtime_error("floor insert");
        int i = 1;
        (void)st->bind_text(i++, row.id);
        if (row.table->patient_id) (void)st->bind_null(i++);
        (void)st->bind_blob(i++, *blob);
        (void)st->bind_int64(i++, 1);
        if (auto r = st->run(); !r) throw std::runtime_error(r.error());
    }
    if (auto r = s->db.exec("COMMIT;"); !r) throw std::runtime_error(r.error());
}

// The export as the earlier road made it: every record and setting read into one document value,
// written out as one indented text, sealed whole with a passphrase, then written to the file.
void old_export(Practice& p, const std::string& passphrase) {
    static constexpr const char* kSettings[] = {
        "halvexis_profil",   "halvexis_cabinet", "halvexis_notifications", "halvexis_prefs",
        "halvexis_security", "halvexis_meds",    "halvexis_tasks",         "halvexis_pathologies"};
    json doc = json::object();
    {
        auto s = p.n.state->acquire();
        doc["version"] = "tarnovelle_json_v2";
        doc["export_ts"] = tnv::db::now_unix_secs();
        for (const char* table : {"patients", "consultations", "ordonnances", "agenda"}) {
            json rows = json::array();
            auto st = tnv::db::Statement::prepare(
                s->db, std::string("SELECT data FROM ") + table + " ORDER BY ts DESC");
            if (!st) throw std::runtime_error(st.error());
            while (st->step().value_or(false)) {
                auto value = tnv::decrypt_json(p.n.key, st->column_blob_view(0));
                if (!value) throw std::runtime_error(value.error());
                rows.push_back(std::move(*value));
            }
            doc[table] = std::move(rows);
        }
        for (const char* name : kSettings) {
            auto stored = tnv::settings_get(s->db, name);
            if (!stored || !*stored) continue;
            if (auto value = tnv::decode_setting_value(p.n.key, **stored)) doc[name] = *value;
        }
    }
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::strict);
    const std::span plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::expected<void, std::string> w;
    if (passphrase.empty()) {
        w = tnv::write_file_atomic(p.old_file, plain);
    } else {
        auto sealed = tnv::seal_export(plain, passphrase);
        if (!sealed) throw std::runtime_error(sealed.error());
        w = tnv::write_file_atomic(p.old_file, *sealed);
    }
    if (!w) throw std::runtime_error(w.error());
}

// The import as the earlier road made it: the whole file checked and read into one value, then
// each record written back compact, encrypted and inserted, in one transaction.
void old_import(Practice& p) {
    auto bytes = tnv::read_input_file(p.file, std::uint64_t{1} << 30);
    if (!bytes) throw std::runtime_error(bytes.error());
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (tnv::text::first_invalid_utf8(text)) throw std::runtime_error("UTF-8");
    const json root = json::parse(
        text.begin(), text.end(),
        [](int depth, json::parse_event_t, json&) {
            if (depth > 256) throw std::runtime_error("too deep");
            return true;
        },
        true, false);
    auto s = p.n.state->acquire();
    auto tx = tnv::db::ExclusiveTx::begin(s->db);
    if (!tx) throw std::runtime_error(tx.error());
    for (const SampleTable* t : {&kPatients, &kConsultations}) {
        const std::string table = t == &kPatients ? "patients" : "consultations";
        for (const json& element : root.at(table)) {
            const auto id = tnv::id_to_string(element.at("id"));
            const std::string record = tnv::compact_json(element);
            auto blob = tnv::encrypt_blob(
                p.n.key, {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
            auto st = tnv::db::Statement::prepare(s->db, t->insert);
            if (!id || !blob || !st) throw std::runtime_error("old import");
            int i = 1;
            (void)st->bind_text(i++, *id);
            if (t->patient_id) {
                const auto pid = element.contains("patient_id")
                                     ? tnv::id_to_string(element["patient_id"])
                                     : std::nullopt;
                (void)(pid ? st->bind_text(i, *pid) : st->bind_null(i));
                ++i;
            }
            (void)st->bind_blob(i++, *blob);
            (void)st->bind_int64(i, tnv::db::now_unix_secs());
            if (auto r = st->run(); !r) throw std::runtime_error(r.error());
        }
    }
    if (auto c = tx->commit(); !c) throw std::runtime_error(c.error());
}

// Times the earlier road once, beside the run's floor, and reports it as the "old" counters.
template <class F> void time_old_road(benchmark::State& st, F&& work) {
    tnv::bench::PeakMemory peak;
    const auto t0 = tnv::bench::Clock::now();
    work();
    st.counters["old_ms"] = tnv::bench::seconds_since(t0) * 1000;
    st.counters["old_peak_MiB"] = peak.added_mib();
}

void report_old_ratio(benchmark::State& st) {
    st.counters["old_ratio"] = st.counters["old_ms"] / st.counters["floor_ms"];
}

void empty_tables(benchmark::State& st, Practice& p) {
    if (!p.n.state->acquire()->db.exec("DELETE FROM patients; DELETE FROM consultations;"))
        st.SkipWithError("emptying the tables failed");
}

std::int64_t row_count(Native& n, const char* table) {
    auto s = n.state->acquire();
    auto st = tnv::db::Statement::prepare(s->db, std::string("SELECT count(*) FROM ") + table);
    if (!st || !st->step().value_or(false)) throw std::runtime_error("count");
    return st->column_int64(0);
}

void report_sizes(benchmark::State& st, Practice& p, std::size_t plain) {
    st.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(p.file)) / (1024 * 1024);
    st.counters["plain_MiB"] = static_cast<double>(plain) / (1024 * 1024);
}

void run_export(benchmark::State& st, bool sealed) {
    auto& p = practice();
    const json args = sealed ? json{{"passphrase", "une phrase secrète"}} : json::object();
    tnv::bench::Versus vs(st, "floor", tnv::bench::Versus::Memory::On);
    std::size_t plain = 0;
    for (auto _ : st) {
        vs.ours([&] {
            auto r = p.n.disp->call("export_json_with_dialog", args);
            if (!r || *r != json("exported")) st.SkipWithError("export_json_with_dialog failed");
        });
        const auto size = std::filesystem::file_size(p.file);
        vs.ref([&] {
            plain = floor_read_all(p.n);
            floor_write(p.floor_file, size);
            if (sealed) tnv::bench::bare_argon2id(18);
        });
    }
    time_old_road(st, [&] { old_export(p, sealed ? args["passphrase"].get<std::string>() : ""); });
    if (!sealed && std::filesystem::file_size(p.old_file) != std::filesystem::file_size(p.file))
        st.SkipWithError("the two roads export different texts");
    vs.report();
    report_old_ratio(st);
    report_sizes(st, p, plain);
}

void BM_ExportJsonClear(benchmark::State& st) { run_export(st, false); }
void BM_ExportJsonSealed(benchmark::State& st) { run_export(st, true); }

// Each import goes into emptied tables, as into a new installation, so every record is
// written; so does each floor.
void BM_ImportJson(benchmark::State& st) {
    auto& p = practice();
    // The clear export that the import reads.
    if (auto r = p.n.disp->call("export_json_with_dialog"); !r || *r != json("exported"))
        st.SkipWithError("export_json_with_dialog failed");
    tnv::bench::Versus vs(st, "floor", tnv::bench::Versus::Memory::On);
    for (auto _ : st) {
        empty_tables(st, p);
        vs.ours([&] {
            auto r = p.n.disp->call("import_json_with_dialog");
            if (!r || *r != json("imported")) st.SkipWithError("import_json_with_dialog failed");
        });
        if (row_count(p.n, "patients") != kPatients.count ||
            row_count(p.n, "consultations") != kConsultations.count)
            st.SkipWithError("import left records out");
        empty_tables(st, p);
        vs.ref([&] { floor_import(p); });
    }
    empty_tables(st, p);
    time_old_road(st, [&] { old_import(p); });
    if (row_count(p.n, "patients") != kPatients.count ||
        row_count(p.n, "consultations") != kConsultations.count)
        st.SkipWithError("the earlier import left records out");
    vs.report();
    report_old_ratio(st);
    report_sizes(st, p, 0);
}

} // namespace

BENCHMARK(BM_ExportJsonClear)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ExportJsonSealed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_ImportJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
