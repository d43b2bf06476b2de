#pragma once
// Compiled application configuration. There is no configuration file and no command-line option.
#include <string_view>

namespace tnv::config {

inline constexpr std::string_view product_name = "Tarnovelle";
inline constexpr std::string_view version = "1.1.2";
// Reverse-domain identifier; it also names the data folder.
inline constexpr std::string_view identifier = "org.tarnovelle.desktop";
inline constexpr std::string_view database_file = "tarnovelle.db";

} // namespace tnv::config
