// The application's command table: every unit's registrations, in one list.
#include "commands.hpp"

namespace tnv {

// The first call builds the table and later calls return the same one; initialising a
// function-local static runs once even when threads race.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = [] {
        CommandList list;
        // A unit missing from these calls has no commands in the table, so a new one must be added
        // before take().
        add_session_commands(list);
        add_account_commands(list);
        add_settings_commands(list);
        add_unlock_commands(list);
        add_audit_commands(list);
        add_records_commands(list);
        add_prescription_commands(list);
        add_exchange_commands(list);
        add_backup_commands(list);
        add_pdf_commands(list);
        add_translation_commands(list);
        return list.take();
    }();
    return table;
}

} // namespace tnv
