// The whole-value checks that the saving and importing commands run, and the command the page
// calls before it prints a sheet.
#include "prescriptions.hpp"

#include "commands.hpp"

namespace tnv {

Check validate_profile(const json& profile) {
    if (!profile.is_object()) return {};
    auto it = profile.find("ordonnance");
    if (it == profile.end()) return {};
    const json& block = *it;
    if (auto r = check_print_layout(block); !r) return r;
    if (auto r = check_text_limit(block, "cityAr", 120); !r) return r;
    if (auto sources = block.find("arabicSources"); sources != block.end()) {
        if (!sources->is_object())
            return std::unexpected("Références de l'en-tête arabe invalides");
        for (std::string_view key : {"name", "specialty", "name2", "specialty2"})
            if (auto r = check_text_limit(*sources, key, 500); !r) return r;
    }
    if (auto arabic = block.find("arabic"); arabic != block.end()) {
        if (!arabic->is_object()) return std::unexpected("En-tête arabe invalide");
        for (std::string_view key : {"name", "specialty", "name2", "specialty2"})
            if (auto r = check_text_limit(*arabic, key, 500); !r) return r;
        for (std::string_view key : {"address", "services"})
            if (auto r = check_text_limit(*arabic, key, 1000); !r) return r;
    }
    return {};
}

Check validate_print_settings(const json& record) {
    if (auto r = check_patient_arabic_name(record, false); !r) return r;
    if (auto r = check_translation_review(record, false); !r) return r;
    return check_presentation(record);
}

std::expected<std::optional<json>, std::string>
merge_profile_ordonnance(const std::optional<json>& current, const json& imported) {
    // An existing block, even null, is never replaced.
    if (current && current->is_object() && current->contains("ordonnance")) return std::nullopt;
    if (!imported.is_object() || !imported.contains("ordonnance")) return std::nullopt;
    if (auto r = validate_profile(imported); !r) return std::unexpected(r.error());
    json result = json::object();
    if (current && current->is_object())
        result = *current;
    else if (current && !current->is_null())
        return std::unexpected("Profil local invalide");
    // Only the block is taken over, nothing else of the imported profile.
    result["ordonnance"] = imported.at("ordonnance");
    return result;
}

namespace {

// The page asks before printing, and before it keeps a validated translation or applies a
// confirmed name; only the two reviews are checked, nothing is stored.
CommandResult validate_ordonnance_translation(Context& ctx, const Args& args) {
    auto state = ctx.state.acquire();
    if (auto s = require_session(*state); !s) return std::unexpected(s.error());
    const json& record = args.value("record");
    const bool for_print = args.flag("forPrint");
    if (auto r = check_patient_arabic_name(record, for_print); !r)
        return std::unexpected(r.error());
    if (auto r = check_translation_review(record, for_print); !r) return std::unexpected(r.error());
    return json(nullptr);
}

} // namespace

void add_prescription_commands(CommandList& c) {
    using enum ArgType;
    c.add("validate_ordonnance_translation", {{"record", Json}, {"forPrint", Flag}},
          validate_ordonnance_translation);
}

} // namespace tnv
