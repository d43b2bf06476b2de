#include "records.hpp"

#include "commands.hpp"

namespace tnv {

// Placeholders until the identifier rules are written.
std::optional<std::string> id_to_string(const nlohmann::json& id) {
    if (id.is_string() && !id.get_ref<const std::string&>().empty()) return id.get<std::string>();
    return std::nullopt;
}
void normalize_ids(nlohmann::json&) {}

void add_records_commands(BodyTable&) {}

} // namespace tnv
