#pragma once
// Each unit registers its commands, name, arguments and body together, for the dispatcher's
// table.
#include "../dispatcher.hpp"

#include <vector>

namespace tnv {

void add_session_commands(CommandList& c);      // session.cpp: is_session_active, lock_session
void add_account_commands(CommandList& c);      // account.cpp: check_account_exists, create_account
void add_settings_commands(CommandList& c);     // settings.cpp: get_setting, save_setting
void add_unlock_commands(CommandList& c);       // unlock.cpp: verify_password, change_password,
                                              //   reset_pin_with_recovery
void add_audit_commands(CommandList& c);        // audit.cpp: log_audit_action
void add_records_commands(CommandList& c);      // records.cpp: the twelve record commands
void add_prescription_commands(CommandList& c); // prescriptions.cpp: validate_ordonnance_translation
void add_exchange_commands(CommandList& c);     // exchange.cpp: JSON export and import
void add_backup_commands(CommandList& c);       // backup.cpp: export_local_backup,
                                              //   import_local_backup
void add_pdf_commands(CommandList& c);          // pdf.cpp: save_pdf_bytes
void add_translation_commands(CommandList& c);  // src/translation/bridge.cpp

// Every command of the application, as the units above register them (commands.cpp).
const std::vector<Command>& command_table();

} // namespace tnv
