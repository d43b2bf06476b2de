#pragma once
// Each unit registers its commands, name, arguments and body together, for the dispatcher's
// table.
#include "../dispatcher.hpp"

#include <vector>

namespace tnv {

void add_session_commands(CommandList& c);      // session.cpp
void add_account_commands(CommandList& c);      // account.cpp
void add_settings_commands(CommandList& c);     // settings.cpp
void add_unlock_commands(CommandList& c);       // unlock.cpp
void add_audit_commands(CommandList& c);        // audit.cpp
void add_records_commands(CommandList& c);      // records.cpp
void add_prescription_commands(CommandList& c); // prescriptions.cpp
void add_exchange_commands(CommandList& c);     // exchange.cpp
void add_backup_commands(CommandList& c);       // backup.cpp
void add_pdf_commands(CommandList& c);          // pdf.cpp
void add_translation_commands(CommandList& c);  // src/translation/bridge.cpp

// Reads every record list for the calls the page makes once a session has opened (records.cpp).
void read_lists_ahead(Context& ctx);

// Every command of the application, as the units above register them (commands.cpp).
const std::vector<Command>& command_table();

} // namespace tnv
