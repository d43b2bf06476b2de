#pragma once
// The setup hook: data folder, database file, and the one application state in the locked
// condition.
#include "state.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tnv {

struct SetupResult {
    std::filesystem::path data_dir;
    std::filesystem::path db_path;
    std::unique_ptr<StateLock> state;
};

std::expected<SetupResult, std::string> setup_app();

} // namespace tnv
