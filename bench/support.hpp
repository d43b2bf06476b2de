#pragma once
// What the benchmarks share: the system platform over a private data folder, an application
// handle whose dialogs answer set paths, a started native side, peak-memory readings, the
// interleaved timing of our side beside a reference, and practice-sized sample records.
#include "lib/app_handle.hpp"
#include "lib/commands/commands.hpp"
#include "lib/crypto/crypto.hpp"
#include "lib/dispatcher.hpp"
#include "lib/platform.hpp"
#include "lib/setup.hpp"
#include "migration/database.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tnv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The system platform with its data folder in a private temporary folder.
class BenchPlatform : public SystemPlatform {
  public:
    BenchPlatform() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tnv-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = tmpl;
    }
    ~BenchPlatform() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::expected<std::filesystem::path, std::string> data_dir() override { return root_ / "data"; }
    // A private folder for files the benchmark writes besides the database.
    std::filesystem::path work_dir() const { return root_; }

  private:
    std::filesystem::path root_;
};

// Dialogs answer the path set here, or cancel when there is none; events go nowhere.
class ScriptedDialogs : public AppHandle {
  public:
    std::optional<std::filesystem::path> save_answer;
    std::optional<std::filesystem::path> open_answer;

    std::optional<std::filesystem::path> save_dialog(const FileDialogRequest&) override {
        return save_answer;
    }
    std::optional<std::filesystem::path> open_dialog(const FileDialogRequest&) override {
        return open_answer;
    }
    void emit(const std::string&, const nlohmann::json&) override {}
};

// The native side as the program starts it, on a database file in a temporary folder.
struct Native {
    Native() {
        install_platform(&plat);
        auto r = setup_app();
        if (!r) throw std::runtime_error(r.error());
        state = std::move(r->state);
        disp = std::make_unique<Dispatcher>(*state, app, command_table(), 1);
    }
    ~Native() {
        disp.reset();
        state.reset();
        install_platform(nullptr);
    }
    // Opens a session under a fresh random data key, without an account.
    void open_session() {
        platform().random_bytes(key.span());
        state->acquire()->open_session(key);
    }
    BenchPlatform plat;
    ScriptedDialogs app;
    std::unique_ptr<StateLock> state;
    std::unique_ptr<Dispatcher> disp;
    Key32 key;
};

// What a key derivation costs without anything around it: libsodium's Argon2id v19, 64 MiB,
// t=3, p=1, over an input of the given length.
inline void bare_argon2id(std::size_t input_len) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    std::vector<std::uint8_t> input(input_len, 'x');
    std::uint8_t salt[crypto_pwhash_SALTBYTES] = {1};
    std::uint8_t out[32];
    if (crypto_pwhash(out, sizeof out, reinterpret_cast<const char*>(input.data()), input.size(),
                      salt, kAccountCost.passes, std::size_t{kAccountCost.memory_kib} * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("crypto_pwhash");
    sodium_memzero(out, sizeof out);
}

// A memory figure of /proc/self/status ("VmRSS", "VmHWM"), in MiB.
inline double status_mib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// The resident memory added at the peak while it lives. Freed heap is handed back and the
// kernel's high-water mark reset first, so memory kept from earlier work does not hide the
// figure.
class PeakMemory {
  public:
    PeakMemory() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = status_mib("VmRSS");
    }
    double added_mib() const { return status_mib("VmHWM") - base_; }

  private:
    double base_;
};

// The median, smallest and largest of some figures, as counters "<name>_med", "_min", "_max".
inline void report_spread(benchmark::State& st, const std::string& name, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    st.counters[name + "_med"] = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    st.counters[name + "_min"] = v.front();
    st.counters[name + "_max"] = v.back();
}

// Our side and a reference side run in the same iterations, so that drift hits both alike.
// The iteration's time is ours. report() sets "ours_ms", "<ref>_ms" and "ratio" (ours / ref)
// over all iterations, their median and range over the iterations ("ratio_med", "ratio_min",
// "ratio_max", each iteration's ratio being its own ours / ref), and with memory
// "ours_peak_MiB" and "<ref>_peak_MiB", the most either side added.
class Versus {
  public:
    enum class Memory { Off, On };
    Versus(benchmark::State& st, std::string ref, Memory memory = Memory::Off)
        : st_(st), ref_(std::move(ref)), memory_(memory == Memory::On) {}

    template <class F> void ours(F&& work) {
        const auto [t, peak] = run(work);
        ours_.times.push_back(t);
        ours_.peak = std::max(ours_.peak, peak);
        st_.SetIterationTime(t);
    }
    template <class F> void ref(F&& work) {
        const auto [t, peak] = run(work);
        ref_side_.times.push_back(t);
        ref_side_.peak = std::max(ref_side_.peak, peak);
    }

    void report() const {
        const auto iters = static_cast<double>(st_.iterations());
        st_.counters["ours_ms"] = ours_.total() / iters * 1000;
        st_.counters[ref_ + "_ms"] = ref_side_.total() / iters * 1000;
        st_.counters["ratio"] = ours_.total() / ref_side_.total();
        report_spread(st_, "ours_ms", ours_.millis());
        report_spread(st_, ref_ + "_ms", ref_side_.millis());
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours_.times.size() && i < ref_side_.times.size(); ++i)
            ratios.push_back(ours_.times[i] / ref_side_.times[i]);
        report_spread(st_, "ratio", ratios);
        if (!memory_) return;
        st_.counters["ours_peak_MiB"] = ours_.peak;
        st_.counters[ref_ + "_peak_MiB"] = ref_side_.peak;
    }

  private:
    struct Side {
        std::vector<double> times; // seconds, one a run
        double peak = 0;
        double total() const {
            double t = 0;
            for (double x : times) t += x;
            return t;
        }
        std::vector<double> millis() const {
            std::vector<double> ms;
            for (double x : times) ms.push_back(x * 1000);
            return ms;
        }
    };

    // Seconds taken and MiB added at the peak; the memory readings stay outside the time.
    template <class F> std::pair<double, double> run(F& work) {
        std::optional<PeakMemory> peak;
        if (memory_) peak.emplace();
        const auto t0 = Clock::now();
        work();
        const double t = seconds_since(t0);
        return {t, peak ? peak->added_mib() : 0.0};
    }

    benchmark::State& st_;
    std::string ref_;
    bool memory_;
    Side ours_;
    Side ref_side_;
};

// Sample records of a busy practice.

inline std::string padded(std::string_view base, std::size_t n, int i) {
    std::string s(base);
    s += " #" + std::to_string(i) + " ";
    while (s.size() < n)
        s += "suivi régulier, tension stable. ";
    s.resize(n);
    return s;
}

inline std::string uuid_like(int i, char tag) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%c1a2-4b3c-8d4e-%012x", i * 2654435761u, tag, i);
    return buf;
}

// A patient of about 1 KB of JSON text.
inline nlohmann::json sample_patient(int i) {
    return {{"id", uuid_like(i, 'a')},
            {"nom", "Benali"},
            {"prenom", "Amel"},
            {"dob", "12/04/1983"},
            {"sexe", "F"},
            {"tel", "0555 12 34 56"},
            {"email", "amel.benali@example.dz"},
            {"adresse", "12 rue des Oliviers, Bab Ezzouar, Alger"},
            {"groupe", "A+"},
            {"allergies", nlohmann::json::array({"pénicilline", "arachide"})},
            {"antecedents", padded("HTA depuis 2015, appendicectomie 1998", 260, i)},
            {"notes", padded("Patiente suivie pour", 420, i)},
            {"createdAt", "2024-03-01T10:00:00.000Z"}};
}

// A consultation of about 2 KB of JSON text.
inline nlohmann::json sample_consultation(int i) {
    nlohmann::json items = nlohmann::json::array();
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
            {"examens", nlohmann::json::array()},
            {"notes", padded("Revoir dans une semaine", 380, i)},
            {"modifiedAt", "17/05/2024 10:52"}};
}

// One record table as the save command stores it, and how to make its sample rows.
struct SampleTable {
    const char* insert;
    const char* select;
    bool patient_id;
    int count;
    nlohmann::json (*make)(int);
};

inline const SampleTable kPatients{"INSERT INTO patients (id, data, ts) VALUES (?1, ?2, ?3)",
                                   "SELECT data FROM patients ORDER BY ts DESC", false, 10000,
                                   sample_patient};
inline const SampleTable kConsultations{
    "INSERT INTO consultations (id, patient_id, data, ts) VALUES (?1, ?2, ?3, ?4)",
    "SELECT data FROM consultations ORDER BY ts DESC", true, 50000, sample_consultation};

// Fills the table with its sample rows under the session's key, in one transaction.
inline void fill(Native& n, const SampleTable& t) {
    auto s = n.state->acquire();
    if (auto r = s->db.exec("BEGIN;"); !r) throw std::runtime_error(r.error());
    for (int i = 0; i < t.count; ++i) {
        nlohmann::json rec = t.make(i);
        auto blob = encrypt_json(n.key, rec);
        if (!blob) throw std::runtime_error(blob.error());
        auto st = db::Statement::prepare(s->db, t.insert);
        if (!st) throw std::runtime_error(st.error());
        int p = 1;
        (void)st->bind_text(p++, rec["id"].get<std::string>());
        if (t.patient_id) (void)st->bind_null(p++);
        (void)st->bind_blob(p++, *blob);
        (void)st->bind_int64(p++, 1700000000 + i);
        if (auto r = st->run(); !r) throw std::runtime_error(r.error());
    }
    if (auto r = s->db.exec("COMMIT;"); !r) throw std::runtime_error(r.error());
}

// The floor under any command that goes through a whole table: the same SELECT and the
// decryption of every blob, nothing more. Answers the plain bytes decrypted.
inline std::size_t floor_read(Native& n, const SampleTable& t) {
    std::size_t total = 0;
    auto s = n.state->acquire();
    auto st = db::Statement::prepare(s->db, t.select);
    if (!st) throw std::runtime_error(st.error());
    while (st->step().value_or(false)) {
        auto plain = decrypt_blob(n.key, st->column_blob_view(0));
        if (!plain) throw std::runtime_error(plain.error());
        total += plain->size();
    }
    return total;
}

} // namespace tnv::bench
