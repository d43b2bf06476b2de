// The JSON export (clear) and the import of a busy practice's records (10,000 patients of about
// 1 KB, 50,000 consultations of about 2 KB), through the dispatcher with dialogs that answer a
// file in a private folder, each timed beside the floor of reading the same rows and decrypting
// their blobs, in the same iterations. "Time" is ours; "ratio" is ours / floor; the peak
// counters are the resident memory each side adds at its peak, in MiB.
#include "support.hpp"

#include <filesystem>

namespace {

using nlohmann::json;
using tnv::bench::kConsultations;
using tnv::bench::kPatients;
using tnv::bench::Native;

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
    }
    Native n;
    std::filesystem::path file = n.plat.work_dir() / "export.json";
};

Practice& practice() {
    static Practice p;
    return p;
}

std::size_t floor_read_all(Native& n) {
    return floor_read(n, kPatients) + floor_read(n, kConsultations);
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

void BM_ExportJsonClear(benchmark::State& st) {
    auto& p = practice();
    tnv::bench::Versus vs(st, "floor", tnv::bench::Versus::Memory::On);
    std::size_t plain = 0;
    for (auto _ : st) {
        vs.ours([&] {
            auto r = p.n.disp->call("export_json_with_dialog");
            if (!r || *r != json("exported")) st.SkipWithError("export_json_with_dialog failed");
        });
        vs.ref([&] { plain = floor_read_all(p.n); });
    }
    vs.report();
    report_sizes(st, p, plain);
}

// Each import goes into emptied tables, as into a new installation, so every record is
// written.
void BM_ImportJson(benchmark::State& st) {
    auto& p = practice();
    tnv::bench::Versus vs(st, "floor", tnv::bench::Versus::Memory::On);
    std::size_t plain = 0;
    for (auto _ : st) {
        if (!p.n.state->acquire()->db.exec("DELETE FROM patients; DELETE FROM consultations;"))
            st.SkipWithError("emptying the tables failed");
        vs.ours([&] {
            auto r = p.n.disp->call("import_json_with_dialog");
            if (!r || *r != json("imported")) st.SkipWithError("import_json_with_dialog failed");
        });
        if (row_count(p.n, "patients") != kPatients.count ||
            row_count(p.n, "consultations") != kConsultations.count)
            st.SkipWithError("import left records out");
        vs.ref([&] { plain = floor_read_all(p.n); });
    }
    vs.report();
    report_sizes(st, p, plain);
}

} // namespace

BENCHMARK(BM_ExportJsonClear)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ImportJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
