// The print settings' checks: the PNG data URLs of the logo and the background (strict Base64,
// signature, size and edges), and whole records and profiles as the save and import check
// them. The first byte chooses: bit 0 the background instead of the logo, bit 1 the rest as
// the image's bytes (encoded here) instead of the Base64 text itself, bit 2 the rest as a
// record's JSON text.
#include "lib/commands/prescriptions.hpp"
#include "lib/json_limits.hpp"

#include <cstddef>
#include <cstdint>
#include <sodium.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nlohmann::json;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 4) {
        if (tnv::json_text_problem(rest)) return 0;
        const json v = json::parse(rest, nullptr, false);
        if (v.is_discarded()) return 0;
        (void)tnv::validate_print_settings(v);
        (void)tnv::validate_profile(v);
        (void)tnv::check_presentation(v);
        return 0;
    }
    std::string b64;
    if (mode & 2) {
        b64.resize(sodium_base64_ENCODED_LEN(rest.size(), sodium_base64_VARIANT_ORIGINAL));
        sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(rest.data()),
                          rest.size(), sodium_base64_VARIANT_ORIGINAL);
        b64.resize(b64.size() - 1); // the terminating NUL
    } else {
        b64 = rest;
    }
    const json block = {{"version", 1},
                        {"language", "fr"},
                        {(mode & 1) ? "background" : "logo", "data:image/png;base64," + b64}};
    (void)tnv::check_print_layout(block);
    (void)tnv::validate_profile(json{{"ordonnance", block}});
    (void)tnv::validate_print_settings(json{{"id", "o1"}, {"presentation", block}});
    return 0;
}
