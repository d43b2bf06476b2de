// Snapshot and restore of a practice-sized database (10,000 patients, 50,000 consultations)
// beside plain gzip level 9 of the same database file and plain gunzip of it. Records are
// random bytes, as incompressible as the encrypted payloads they stand for. Each benchmark
// also reports the peak resident memory it added (peak_MiB).
#include "support.hpp"

#include "lib/commands/backup.hpp"
#include "migration/database.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <openssl/rand.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Payload alone comes to 10,000 × 500 + 50,000 × 1,500 = 80,000,000 bytes, about 76 MiB, before
// ids, indexes and page overhead.
constexpr int kPatients = 10'000;
constexpr int kConsultations = 50'000;
constexpr std::size_t kPatientBytes = 500;
constexpr std::size_t kConsultationBytes = 1500;

Bytes random_bytes(std::size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// Owns the temporary folder, the open database in it and one snapshot of that database. The
// snapshot is taken after fill(), so it holds the rows that the restore and gunzip benchmarks work
// from. A failed setup step checked here aborts the run, since no figure would mean anything
// without it.
struct Fixture {
    fs::path dir;
    fs::path db_path;
    tnv::db::Connection live;
    Bytes snapshot;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "tnv-bench-XXXXXX").string();
        // mkdtemp replaces the six X in place, so the template has to be a writable string, and
        // afterwards it holds the folder's real name.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        db_path = dir / "tarnovelle.db";
        auto c = tnv::db::open_db(db_path);
        if (!c) std::abort();
        live = std::move(*c);
        fill();
        auto s = tnv::snapshot_db(live);
        if (!s) std::abort();
        snapshot = std::move(*s);
    }
    ~Fixture() {
        // The connection is closed before its files are removed from under it.
        live.close();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The SQL must take id, blob and timestamp as parameters 1 to 3. Ids run from id-0 and are
    // unique only within one call, so each call needs its own table.
    void insert(const char* sql, int count, std::size_t bytes) {
        for (int i = 0; i < count; ++i) {
            auto st = tnv::db::Statement::prepare(live, sql);
            if (!st) std::abort();
            (void)st->bind_text(1, "id-" + std::to_string(i));
            (void)st->bind_blob(2, random_bytes(bytes));
            (void)st->bind_int64(3, 1'700'000'000 + i);
            if (!st->run()) std::abort();
        }
    }

    // One transaction holds all the inserts, which spares a commit per row. The checkpoint after
    // it moves any write-ahead log into the main file; read_file and db_MiB look at that file
    // alone and would otherwise miss rows.
    void fill() {
        (void)live.exec("BEGIN;");
        for (const char* k :
             {"argon2_salt", "argon2_hash", "kdf_salt", "wrapped_dek", "recovery_code_salt",
              "recovery_code_hash", "rec_kdf_salt", "wrapped_dek_recovery"}) {
            auto st = tnv::db::Statement::prepare(
                live, "INSERT OR REPLACE INTO settings (k, v) VALUES (?1, ?2)");
            (void)st->bind_text(1, k);
            (void)st->bind_text(2, std::string(80, 'k'));
            (void)st->run();
        }
        insert("INSERT INTO patients (id, data, ts) VALUES (?1, ?2, ?3)", kPatients, kPatientBytes);
        insert("INSERT INTO consultations (id, data, ts) VALUES (?1, ?2, ?3)", kConsultations,
               kConsultationBytes);
        (void)live.exec("COMMIT;");
        (void)live.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
};

// Built on the first call and kept until exit. Each benchmark calls it before creating its
// PeakMemory, so the filling and the first snapshot stay out of peak_MiB.
Fixture& fixture() {
    static Fixture f;
    return f;
}

Bytes read_file(const fs::path& p) {
    Bytes b(fs::file_size(p));
    std::ifstream(p, std::ios::binary)
        .read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

// Called after the loop, so the peak covers all iterations together. The bytes are the compressed
// size, also for the two benchmarks that decompress: 5 iterations over 80,000,000 bytes report
// 400,000,000 processed.
void report(benchmark::State& state, const tnv::bench::PeakMemory& peak, std::size_t bytes) {
    state.counters["peak_MiB"] = peak.added_mib();
    state.counters["db_MiB"] = static_cast<double>(fs::file_size(fixture().db_path)) / (1 << 20);
    state.counters["out_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Snapshot(benchmark::State& state) {
    auto& f = fixture();
    tnv::bench::PeakMemory peak;
    std::size_t size = 0;
    for (auto _ : state) {
        auto s = tnv::snapshot_db(f.live);
        if (!s) state.SkipWithError(s.error().c_str());
        // SkipWithError does not leave the loop body, so a failed result must not be dereferenced
        // here.
        size = s ? s->size() : 0;
        benchmark::DoNotOptimize(s);
    }
    report(state, peak, size);
}

// The same database file read whole and compressed as one gzip member at level 9.
void BM_PlainGzip9(benchmark::State& state) {
    auto& f = fixture();
    tnv::bench::PeakMemory peak;
    std::size_t size = 0;
    for (auto _ : state) {
        Bytes in = read_file(f.db_path);
        z_stream z{};
        // 16 + MAX_WBITS is 31, which asks zlib for a gzip wrapper with a 32 KiB window.
        deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // With room for the worst case, a single deflate call with Z_FINISH can complete the
        // stream; total_out then trims the buffer.
        Bytes out(deflateBound(&z, in.size()));
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    report(state, peak, size);
}

void BM_Restore(benchmark::State& state) {
    auto& f = fixture();
    tnv::bench::PeakMemory peak;
    for (auto _ : state) {
        auto r = tnv::restore_snapshot(f.live, f.snapshot);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    report(state, peak, f.snapshot.size());
}

// The snapshot's gzip member decompressed into a file with zlib alone.
void BM_PlainGunzipToFile(benchmark::State& state) {
    auto& f = fixture();
    tnv::bench::PeakMemory peak;
    const fs::path out_path = f.dir / "plain.db";
    for (auto _ : state) {
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        z_stream z{};
        inflateInit2(&z, 16 + MAX_WBITS);
        // The gzip member starts 8 bytes into the snapshot.
        z.next_in = f.snapshot.data() + 8;
        z.avail_in = static_cast<uInt>(f.snapshot.size() - 8);
        std::array<std::uint8_t, 32 * 1024> buf{};
        int rc;
        do {
            z.next_out = buf.data();
            z.avail_out = buf.size();
            rc = inflate(&z, Z_NO_FLUSH);
            // Only what this round produced is written: with 30,000 of 32,768 bytes still free,
            // that is 2,768. The final round returns Z_STREAM_END, and its bytes are written
            // before the loop ends.
            out.write(reinterpret_cast<const char*>(buf.data()),
                      static_cast<std::streamsize>(buf.size() - z.avail_out));
        } while (rc == Z_OK);
        inflateEnd(&z);
        // Closing inside the iteration counts the stream's last buffered write in the time.
        out.close();
    }
    report(state, peak, f.snapshot.size());
}

} // namespace

// Benchmarks run in registration order by default, so the snapshot and gzip runs see the database
// as filled, before any restore touches it.
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainGzip9)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainGunzipToFile)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
