#pragma once
// Each unit adds the bodies of its commands to the dispatcher's table.
#include "dispatcher.hpp"

namespace tnv {

void add_session_commands(BodyTable& t);      // session.cpp: is_session_active, lock_session
void add_account_commands(BodyTable& t);      // account.cpp: check_account_exists, create_account
void add_settings_commands(BodyTable& t);     // settings.cpp: get_setting, save_setting
void add_unlock_commands(BodyTable& t);       // unlock.cpp: verify_password, change_password,
                                              //   reset_pin_with_recovery
void add_audit_commands(BodyTable& t);        // audit.cpp: log_audit_action
void add_records_commands(BodyTable& t);      // records.cpp: the twelve record commands
void add_prescription_commands(BodyTable& t); // prescriptions.cpp: validate_ordonnance_translation
void add_exchange_commands(BodyTable& t);     // exchange.cpp: JSON export and import
void add_backup_commands(BodyTable& t);       // backup.cpp: snapshots, save_pdf_bytes
void add_translation_commands(BodyTable& t);  // translation/bridge.cpp

} // namespace tnv
