#pragma once
// The script object and its two transports, compiled in from src/shell/script/.
#include <string_view>

namespace tnv::shell::scripts {

extern const std::string_view shell_object;
extern const std::string_view transport_webkit;
extern const std::string_view transport_http;

} // namespace tnv::shell::scripts
