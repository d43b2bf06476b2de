// The twelve record commands.
#include "../../migration/database.hpp"
#include "../crypto/crypto.hpp"
#include "../error_texts.hpp"
#include "../json_limits.hpp"
#include "../record_ids.hpp"
#include "../record_tables.hpp"
#include "../stored_json.hpp"
#include "../system.hpp"
#include "commands.hpp"
#include "prescriptions.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>

namespace tnv {

namespace {

// The four tables behave alike, each with its three commands.
constexpr const auto& kTables = kRecordTables;

// A record member read as an id; a record that is not an object, or lacks the member, has none.
std::optional<std::string> member_id(const json& record, std::string_view name) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find(name);
    if (it == record.end()) return std::nullopt;
    return id_to_string(*it);
}

// Room for the answer of the whole table. A table's blobs cannot take more than the database
// file, whose size the database tells from its header (summing the blobs' lengths would read
// every page of the table once more); the answer's text is the blobs less their nonces and
// tags, with a comma a record, the brackets, and some slack for the ids turned into text. The
// room is only reserved: what the answer does not fill is never backed by memory. The
// transports wrap the answer in place, so it should not have to grow for that either.
std::size_t list_capacity(db::Connection& c) {
    auto st = db::Statement::prepare(
        c, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
    if (!st || !st->step().value_or(false)) return 0;
    const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(st->column_int64(0), 0));
    return bytes + bytes / 64 + 64;
}

// Asks the system to back a freshly reserved answer with large pages. An answer of tens of
// megabytes is otherwise written into memory that faults in one small page at a time, which
// costs more than reading, decrypting and scanning the records; large pages take that down to
// a few hundred faults. Only a hint: where it is refused the answer is built all the same.
void prefer_large_pages(std::string& buffer) {
    tnv::prefer_large_pages(buffer.data(), buffer.capacity());
}

// Appends one record as the list answers it. Our own stored form is passed through as text;
// any other form is read as a value, its ids turned into text, and written back.
std::expected<void, std::string> append_record(std::string& out, std::string_view text) {
    switch (append_listed(out, text)) {
    case StoredScan::Done: return {};
    case StoredScan::TooDeep: return std::unexpected(stored_too_deep_error());
    case StoredScan::OtherForm: break;
    }
    auto value = read_stored_value(text);
    if (!value) return std::unexpected(value.error());
    normalize_ids(*value);
    out += answer_text(*value);
    return {};
}

// A table's list as the page gets it, every record decrypted; the session is checked.
std::expected<std::string, std::string> list_text(AppState& s, const RecordTable& t) {
    if (auto ok = require_session(s); !ok) return std::unexpected(ok.error());
    auto key = copy_dek(s);
    if (!key) return std::unexpected(key.error());
    auto st = db::Statement::prepare(s.db, record_sql(t).list);
    if (!st) return std::unexpected(st.error());
    std::string answer;
    try {
        answer.reserve(list_capacity(s.db));
    } catch (const std::bad_alloc&) {
        // A room this size is not to be had: the answer grows as it is written instead.
    }
    prefer_large_pages(answer);
    BlobOpener opener(*key);
    SecretBytes plain;
    answer += '[';
    for (bool first = true;; first = false) {
        auto row = st->step();
        if (!row) return fail(t.read_error, row.error());
        if (!*row) break;
        if (st->column_type(0) != SQLITE_BLOB)
            return fail(t.read_error, "colonne data : BLOB attendu");
        if (auto r = opener.open(st->column_blob_view(0), plain); !r)
            return fail(t.decrypt_error, r.error());
        if (!first) answer += ',';
        if (auto r = append_record(answer, plain.view()); !r)
            return fail(t.decrypt_error, r.error());
    }
    answer += ']';
    return answer;
}

BodyResult list_records(Context& ctx, const RecordTable& t) {
    auto s = ctx.state.acquire();
    if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    if (auto ready = ctx.ready.take(t.list_command)) return JsonText{std::move(*ready)};
    auto answer = list_text(*s, t);
    if (!answer) return std::unexpected(answer.error());
    return JsonText{std::move(*answer)};
}

CommandResult save_record(Context& ctx, const Args& a, const RecordTable& t) {
    const json& record = a.value(t.record_arg);
    // Deeper records could not be exported and read back, nor listed without deep recursion.
    if (json_depth(record) > kMaxRecordDepth)
        return std::unexpected("Enregistrement invalide : " + nesting_problem(kMaxRecordDepth));
    auto s = ctx.state.acquire();
    if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    if (t.checks_print_settings) {
        if (auto ok = validate_print_settings(record); !ok) return std::unexpected(ok.error());
    }
    auto key = copy_dek(*s);
    if (!key) return std::unexpected(key.error());
    const auto id = member_id(record, kIdMember);
    if (!id) return std::unexpected(std::string("Champ 'id' manquant"));
    std::optional<std::string> patient_id;
    if (t.patient_link) patient_id = member_id(record, kPatientIdMember);
    auto blob = encrypt_json(*key, record);
    if (!blob) return std::unexpected(blob.error());
    const std::int64_t ts = db::now_unix_secs();

    auto st = db::Statement::prepare(s->db, record_sql(t).save);
    if (!st) return std::unexpected(st.error());
    int i = 1;
    db::Status r = st->bind_text(i++, *id);
    if (r && t.patient_link)
        r = patient_id ? st->bind_text(i++, *patient_id) : st->bind_null(i++);
    if (r) r = st->bind_blob(i++, *blob);
    if (r) r = st->bind_int64(i++, ts);
    if (r) r = st->run();
    if (!r) return std::unexpected(r.error());
    return json(nullptr);
}

CommandResult delete_record(Context& ctx, const Args& a, const RecordTable& t) {
    auto s = ctx.state.acquire();
    if (auto ok = require_session(*s); !ok) return std::unexpected(ok.error());
    auto st = db::Statement::prepare(s->db, record_sql(t).remove);
    if (!st) return std::unexpected(st.error());
    db::Status r = st->bind_text(1, a.text("id"));
    if (r) r = st->run();
    if (!r) return std::unexpected(r.error());
    return json(nullptr);
}

} // namespace

void read_lists_ahead(Context& ctx) {
    auto s = ctx.state.acquire();
    const std::uint64_t made_at = ctx.ready.changes();
    for (const RecordTable& table : kTables) {
        auto answer = list_text(*s, table);
        // A list that cannot be read is left to its call, which answers why.
        if (!answer) return;
        ctx.ready.offer(table.list_command, made_at, std::move(*answer));
    }
}

void add_records_commands(CommandList& c) {
    using enum ArgType;
    for (const RecordTable& table : kTables) {
        c.add(
            table.list_command, {},
            [&table](Context& ctx, const Args&) { return list_records(ctx, table); },
            Effect::ReadsOnly);
        c.add(table.save_command, {{table.record_arg, Json}},
              [&table](Context& ctx, const Args& a) { return save_record(ctx, a, table); });
        c.add(table.delete_command, {{"id", Text}},
              [&table](Context& ctx, const Args& a) { return delete_record(ctx, a, table); });
    }
}

} // namespace tnv
