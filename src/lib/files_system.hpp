#pragma once
// What the shared part of the file layer (files.cpp) and the system's part (under
// src/platform/) take from each other. Not for use outside the file layer.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tnv::files_system {

// Shared: the path made canonical where it can be, else only normalised.
std::filesystem::path canonical_or_normal(const std::filesystem::path& p);
// Shared: the checks of a path named by a caller, read or written (control characters,
// absolute, not the live database or a companion).
std::expected<void, std::string> check_named_path(const std::filesystem::path& p);
// Shared: n_bytes (at most 16) random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t n_bytes);

// The system's: whether p names the live database or a companion file.
std::expected<bool, std::string> names_live_database(const std::filesystem::path& p);

} // namespace tnv::files_system
