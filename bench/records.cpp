// The list commands over large tables, through the dispatcher's real road (body, then the
// answer's JSON text), timed beside a floor that runs the same SELECT and decrypts the same
// blobs without any JSON work, in the same iterations. "Time" is ours; "ratio" is ours / floor;
// the peak counters are the resident memory each side adds at its peak, in MiB. The "old"
// counters time, once after the iterations, the road through JSON values that the lists took
// before (each record read into a value, its ids rewritten, the array written out).
#include "lib/record_ids.hpp"
#include "support.hpp"

#include <future>

namespace {

using nlohmann::json;
using tnv::bench::SampleTable;

// The command as the shell runs it; answers the length of the JSON text sent to the page.
std::size_t list_answer(tnv::Dispatcher& d, const std::string& command) {
    std::promise<std::pair<bool, std::size_t>> p;
    auto f = p.get_future();
    d.invoke_handler(command, json::object(), [&p](bool ok, std::string text) {
        p.set_value({ok, text.size()});
    });
    auto [ok, size] = f.get();
    if (!ok) throw std::runtime_error(command + " failed");
    return size;
}

// The list through JSON values; answers the length of its text.
std::size_t old_road(tnv::bench::Native& n, const SampleTable& t) {
    json records = json::array();
    {
        auto s = n.state->acquire();
        auto st = tnv::db::Statement::prepare(s->db, t.select);
        if (!st) throw std::runtime_error(st.error());
        while (st->step().value_or(false)) {
            auto record = tnv::decrypt_json(n.key, st->column_blob_view(0));
            if (!record) throw std::runtime_error(record.error());
            tnv::normalize_ids(*record);
            records.push_back(std::move(*record));
        }
    }
    return tnv::answer_text(records).size();
}

void run_list(benchmark::State& st, const char* command, const SampleTable& table) {
    tnv::bench::Native n;
    n.open_session();
    fill(n, table);

    tnv::bench::Versus vs(st, "floor", tnv::bench::Versus::Memory::On);
    std::size_t answer = 0, plain = 0;
    for (auto _ : st) {
        vs.ours([&] { answer = list_answer(*n.disp, command); });
        vs.ref([&] { plain = floor_read(n, table); });
    }
    vs.report();
    // The earlier road once, after the timed iterations: the hundreds of megabytes of small
    // values it leaves freed behind would otherwise weigh on the iterations that follow it.
    tnv::bench::PeakMemory peak;
    const auto t0 = tnv::bench::Clock::now();
    if (old_road(n, table) != answer) st.SkipWithError("the two roads answer differently");
    st.counters["old_ms"] = tnv::bench::seconds_since(t0) * 1000;
    st.counters["old_ratio"] = st.counters["old_ms"] / st.counters["floor_ms"];
    st.counters["old_peak_MiB"] = peak.added_mib();
    st.counters["answer_MiB"] = static_cast<double>(answer) / (1024 * 1024);
    st.counters["record_bytes"] = static_cast<double>(plain) / table.count;
}

void BM_GetAllPatients(benchmark::State& st) {
    run_list(st, "get_all_patients", tnv::bench::kPatients);
}

void BM_GetAllConsultations(benchmark::State& st) {
    run_list(st, "get_all_consultations", tnv::bench::kConsultations);
}

} // namespace

BENCHMARK(BM_GetAllPatients)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_GetAllConsultations)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
