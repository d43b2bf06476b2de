#pragma once
// French texts for the failures of the system, of SQLite and of the JSON parsers, which the
// user reads in the page. Each of those functions writes the original text to the standard
// error output, the only place it is kept. Beside them, fail(): how every unit answers a
// failure with its text.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tnv {

// A failure answered with its text, as the commands and their helpers return it.
std::unexpected<std::string> fail(std::string_view text);
// A failure answered with its context followed by the cause's text ("Erreur lecture: ...").
std::unexpected<std::string> fail(std::string_view prefix, std::string_view detail);

// A system error number (errno, or the value of a generic or system std::error_code).
std::string system_error_text(int err);
// A filesystem or other std::error_code; codes of other categories keep their own text.
std::string system_error_text(const std::error_code& ec);

// An SQLite result code (extended codes understood), with SQLite's own message for the log and
// for the name a missing table or column carries.
std::string sqlite_error_text(int code, std::string_view original);

// A failure of RapidJSON's reader, given its ParseErrorCode as an int (the reader's header is
// not part of this one's users).
std::string json_parse_error_text(int rapidjson_code);
// A failure of nlohmann's parser or writer.
std::string json_exception_text(const nlohmann::json::exception& e);

} // namespace tnv
