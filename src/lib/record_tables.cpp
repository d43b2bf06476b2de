/*
 * Builds the SQL texts of the record tables from kRecordColumns, so that names, declarations,
 * migrated values and placeholders keep one order. The first record_sql call makes the texts for
 * all tables; later calls only look one up by name and return a reference that stays valid.
 */
#include "record_tables.hpp"

#include <cstddef>

namespace tnv {

std::vector<std::string_view> record_columns(const RecordTable& t) {
    std::vector<std::string_view> names;
    for (const RecordColumn& c : kRecordColumns)
        if (!c.patient_link || t.patient_link) names.push_back(c.name);
    return names;
}

namespace {

RecordTableSql make_sql(const RecordTable& t) {
    RecordTableSql sql;
    std::string placeholders;
    std::size_t n = 0;
    for (const RecordColumn& c : kRecordColumns) {
        if (c.patient_link && !t.patient_link) continue;
        const std::string_view comma = n == 0 ? "" : ", ";
        // Counts only the columns kept, so the placeholders have no gap: data is ?3 in
        // consultations but ?2 in patients, which has no patient_id.
        ++n;
        sql.columns.append(comma).append(c.name);
        sql.declarations.append(comma).append(c.name).append(" ").append(c.declaration);
        sql.migrated.append(comma).append(c.migrated);
        placeholders.append(comma).append("?").append(std::to_string(n));
    }
    const std::string name(t.name);
    const std::string into =
        " INTO " + name + " (" + sql.columns + ") VALUES (" + placeholders + ")";
    sql.list = "SELECT data FROM " + name + " ORDER BY ts DESC";
    sql.save = "INSERT OR REPLACE" + into;
    // On an id already stored, this keeps the existing row, where save replaces it.
    sql.insert = "INSERT OR IGNORE" + into;
    sql.remove = "DELETE FROM " + name + " WHERE id = ?1";
    return sql;
}

} // namespace

const RecordTableSql& record_sql(const RecordTable& t) {
    static const auto all = [] {
        std::array<RecordTableSql, kRecordTables.size()> sql;
        for (std::size_t i = 0; i < kRecordTables.size(); ++i)
            sql[i] = make_sql(kRecordTables[i]);
        return sql;
    }();
    for (std::size_t i = 0; i < kRecordTables.size(); ++i)
        if (kRecordTables[i].name == t.name) return all[i];
    return all.front(); // not reached: every caller passes one of kRecordTables
}

} // namespace tnv
