#pragma once
// The four record tables, as every part of the native side takes them: the schema and its
// migration, the record commands, the export and the import, and the checks of a snapshot. A
// record is one encrypted JSON blob under its id as text; a consultation also keeps its
// patient's id in a column of its own.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tnv {

struct RecordTable {
    std::string_view name;
    bool patient_link;          // a patient_id column after the id, from the record's member
    bool checks_print_settings; // prescriptions are checked before a save or an import stores them
    std::string_view list_command, save_command, delete_command;
    std::string_view record_arg;                // the save's argument that holds the record
    std::string_view read_error, decrypt_error; // the list's, each followed by the cause's text
};

// In the order of the schema, of the import and of a snapshot's copy.
inline constexpr std::array<RecordTable, 4> kRecordTables = {{
    {"patients", false, false, "get_all_patients", "save_patient_data", "delete_patient", "patient",
     "lecture DB patients : ", "déchiffrement patient corrompu : "},
    {"consultations", true, false, "get_all_consultations", "save_consultation",
     "delete_consultation", "consult",
     "lecture DB consultations : ", "déchiffrement consultation corrompue : "},
    {"ordonnances", false, true, "get_all_prescriptions", "save_prescription",
     "delete_prescription", "prescription",
     "lecture DB ordonnances : ", "déchiffrement ordonnance corrompue : "},
    {"agenda", false, false, "get_all_appointments", "save_appointment", "delete_appointment",
     "appointment", "lecture DB agenda : ", "déchiffrement RDV corrompu : "},
}};

// A record table's columns, in order; the patient's column only where the table keeps the link.
struct RecordColumn {
    std::string_view name;
    std::string_view declaration; // after the name, in the table's CREATE statement
    std::string_view migrated;    // the value taken from a file whose ids were integers
    bool patient_link;
};
inline constexpr std::array<RecordColumn, 4> kRecordColumns = {{
    {"id", "TEXT PRIMARY KEY", "CAST(id AS TEXT)", false},
    {"patient_id", "TEXT",
     "CASE WHEN patient_id IS NULL THEN NULL ELSE CAST(patient_id AS TEXT) END", true},
    {"data", "BLOB NOT NULL", "data", false},
    {"ts", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))", "ts", false},
}};

// The record's members that fill the id and patient's id columns.
inline constexpr std::string_view kIdMember = "id";
inline constexpr std::string_view kPatientIdMember = "patient_id";

// The member names whose numbers are ids at any depth of a record; a list and an export give
// those numbers as their number text.
inline constexpr std::array<std::string_view, 7> kIdMembers = {
    "id", "opId", "op_id", "apptId", "appt_id", "patientId", "patient_id"};

constexpr bool is_id_member(std::string_view name) {
    for (std::string_view m : kIdMembers)
        if (name == m) return true;
    return false;
}

// The table's columns, in order.
std::vector<std::string_view> record_columns(const RecordTable& t);

// The statements over one table, made once from its description.
struct RecordTableSql {
    std::string columns;      // the names, in order: "id, data, ts"
    std::string declarations; // what CREATE TABLE declares in its parentheses
    std::string migrated;     // each column's value from a file whose ids were integers
    std::string list;         // every row's data, newest write first
    std::string save;         // INSERT OR REPLACE of every column, ?1 onwards
    std::string insert;       // INSERT OR IGNORE of every column, ?1 onwards
    std::string remove;       // DELETE of the row whose id is ?1
};
// The statements of the table of that name in kRecordTables.
const RecordTableSql& record_sql(const RecordTable& t);

} // namespace tnv
