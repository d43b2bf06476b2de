// The list commands over large tables, through the dispatcher's real road (body, then the
// answer's JSON text), timed beside a floor that runs the same SELECT and decrypts the same
// blobs without any JSON work, in the same iterations. "Time" is ours; "ratio" is ours / floor;
// the peak counters are the resident memory each side adds at its peak, in MiB.
#include "support.hpp"

#include "migration/database.hpp"

#include <benchmark/benchmark.h>
#include <future>

namespace {

using nlohmann::json;
using tnv::bench::Clock;
using tnv::bench::seconds_since;

std::string padded(std::string_view base, std::size_t n, int i) {
    std::string s(base);
    s += " #" + std::to_string(i) + " ";
    while (s.size() < n)
        s += "suivi régulier, tension stable. ";
    s.resize(n);
    return s;
}

std::string uuid_like(int i, char tag) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%c1a2-4b3c-8d4e-%012x", i * 2654435761u, tag, i);
    return buf;
}

// A patient of about 1 KB of JSON text.
json patient(int i) {
    return {{"id", uuid_like(i, 'a')},
            {"nom", "Benali"},
            {"prenom", "Amel"},
            {"dob", "12/04/1983"},
            {"sexe", "F"},
            {"tel", "0555 12 34 56"},
            {"email", "amel.benali@example.dz"},
            {"adresse", "12 rue des Oliviers, Bab Ezzouar, Alger"},
            {"groupe", "A+"},
            {"allergies", json::array({"pénicilline", "arachide"})},
            {"antecedents", padded("HTA depuis 2015, appendicectomie 1998", 260, i)},
            {"notes", padded("Patiente suivie pour", 420, i)},
            {"createdAt", "2024-03-01T10:00:00.000Z"}};
}

// A consultation of about 2 KB of JSON text.
json consultation(int i) {
    json items = json::array();
    for (int k = 0; k < 4; ++k)
        items.push_back(
            {{"name", "Amoxicilline 1 g"}, {"pos", "1 cp matin et soir"}, {"dur", "7 jours"}});
    return {{"id", uuid_like(i, 'c')},
            {"patient", "Amel Benali"},
            {"date", "2024-05-17"},
            {"heure", "10:30"},
            {"motif", padded("Toux persistante et fièvre", 200, i)},
            {"examen", padded("TA 13/8, FC 82, T 38.4, auscultation", 500, i)},
            {"diagnostic", "Bronchite aiguë"},
            {"presc", padded("Amoxicilline 1 g 1 cp matin et soir (7 jours)", 300, i)},
            {"prescStruct", items},
            {"montant", "2500"},
            {"examens", json::array()},
            {"notes", padded("Revoir dans une semaine", 380, i)},
            {"modifiedAt", "17/05/2024 10:52"}};
}

// Fills a table the way the save command stores its rows, in one transaction.
void fill(tnv::bench::Native& n, const tnv::Key32& key, const char* insert, bool patient_id,
          int count, json (*make)(int)) {
    auto s = n.state->acquire();
    if (auto r = s->db.exec("BEGIN;"); !r) throw std::runtime_error(r.error());
    for (int i = 0; i < count; ++i) {
        json rec = make(i);
        auto blob = tnv::encrypt_json(key, rec);
        if (!blob) throw std::runtime_error(blob.error());
        auto st = tnv::db::Statement::prepare(s->db, insert);
        if (!st) throw std::runtime_error(st.error());
        int p = 1;
        (void)st->bind_text(p++, rec["id"].get<std::string>());
        if (patient_id) (void)st->bind_null(p++);
        (void)st->bind_blob(p++, *blob);
        (void)st->bind_int64(p++, 1700000000 + i);
        if (auto r = st->run(); !r) throw std::runtime_error(r.error());
    }
    if (auto r = s->db.exec("COMMIT;"); !r) throw std::runtime_error(r.error());
}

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

// Reads and decrypts every blob of the table, nothing more.
std::size_t floor_read(tnv::bench::Native& n, const tnv::Key32& key, const char* select) {
    std::size_t total = 0;
    auto s = n.state->acquire();
    auto st = tnv::db::Statement::prepare(s->db, select);
    if (!st) throw std::runtime_error(st.error());
    while (st->step().value_or(false)) {
        auto plain = tnv::decrypt_blob(key, st->column_blob_view(0));
        if (!plain) throw std::runtime_error(plain.error());
        total += plain->size();
    }
    return total;
}

void run_list(benchmark::State& st, const char* command, const char* select, const char* insert,
              bool patient_id, int count, json (*make)(int)) {
    tnv::bench::Native n;
    tnv::Key32 key;
    tnv::platform().random_bytes(key.span());
    n.state->acquire()->open_session(key);
    fill(n, key, insert, patient_id, count, make);

    double ours = 0, floor = 0, ours_peak = 0, floor_peak = 0;
    std::size_t answer = 0, plain = 0;
    for (auto _ : st) {
        double base = tnv::bench::rss_mib();
        tnv::bench::reset_peak_rss();
        auto t0 = Clock::now();
        answer = list_answer(*n.disp, command);
        const double mine = seconds_since(t0);
        ours_peak = std::max(ours_peak, tnv::bench::peak_rss_mib() - base);
        ours += mine;
        st.SetIterationTime(mine);

        base = tnv::bench::rss_mib();
        tnv::bench::reset_peak_rss();
        t0 = Clock::now();
        plain = floor_read(n, key, select);
        floor += seconds_since(t0);
        floor_peak = std::max(floor_peak, tnv::bench::peak_rss_mib() - base);
    }
    const auto iters = static_cast<double>(st.iterations());
    st.counters["ours_ms"] = ours / iters * 1000;
    st.counters["floor_ms"] = floor / iters * 1000;
    st.counters["ratio"] = ours / floor;
    st.counters["ours_peak_MiB"] = ours_peak;
    st.counters["floor_peak_MiB"] = floor_peak;
    st.counters["answer_MiB"] = static_cast<double>(answer) / (1024 * 1024);
    st.counters["record_bytes"] = static_cast<double>(plain) / count;
}

void BM_GetAllPatients(benchmark::State& st) {
    run_list(st, "get_all_patients", "SELECT data FROM patients ORDER BY ts DESC",
             "INSERT INTO patients (id, data, ts) VALUES (?1, ?2, ?3)", false, 10000, patient);
}

void BM_GetAllConsultations(benchmark::State& st) {
    run_list(st, "get_all_consultations", "SELECT data FROM consultations ORDER BY ts DESC",
             "INSERT INTO consultations (id, patient_id, data, ts) VALUES (?1, ?2, ?3, ?4)", true,
             50000, consultation);
}

} // namespace

BENCHMARK(BM_GetAllPatients)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_GetAllConsultations)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
