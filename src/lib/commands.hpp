#pragma once
// Each unit adds the bodies of its commands to the dispatcher's table.
#include "dispatcher.hpp"

namespace tnv {

void add_session_commands(BodyTable& t);  // session.cpp
void add_store_commands(BodyTable& t);    // store.cpp: account, unlock, PIN, settings, audit
void add_records_commands(BodyTable& t);  // records.cpp
void add_prescription_commands(BodyTable& t); // prescriptions.cpp
void add_exchange_commands(BodyTable& t); // exchange.cpp: export, import, backup, PDF
void add_translation_commands(BodyTable& t); // translation/bridge.cpp

} // namespace tnv
