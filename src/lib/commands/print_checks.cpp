// The print-layout checks shared by the profile's prescription block and a record's
// presentation block.
#include "../check_text.hpp"
#include "../crypto/base64.hpp"
#include "../error_texts.hpp"
#include "prescriptions.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tnv {

using nlohmann::json;

namespace {

// The rules and texts of one image field of the sheet.
struct ImageRule {
    std::string_view key;
    // Counted on the text after the data URL prefix, padding included.
    std::size_t max_base64;
    // Counted on the decoded image. Going over it answers bad_png, whereas going over max_base64
    // answers too_large.
    std::size_t max_bytes;
    // Largest width and largest height in pixels, inclusive.
    std::uint32_t max_edge;
    std::string_view not_text;
    std::string_view not_png_url;
    std::string_view too_large;
    std::string_view bad_png;
    std::string_view bad_edge;
};

// The text limit follows from the byte limit: 204800 bytes need 68267 groups of three, each
// written as four characters, hence 273068. A full last group could still decode to 204801 bytes,
// so the byte limit is tested as well. Change the two together.
constexpr ImageRule kLogo{"logo",
                          273068,
                          204800,
                          512,
                          "Logo d'ordonnance invalide",
                          "Le logo doit être une image PNG locale",
                          "Logo trop volumineux (200 Ko maximum)",
                          "Logo PNG invalide",
                          "Logo limité à 512 pixels par côté"};

// 768000 bytes are exactly 256000 groups of three, hence 1024000 characters.
constexpr ImageRule kBackground{"background",
                                1024000,
                                768000,
                                1754,
                                "Fond d'ordonnance invalide",
                                "Le fond doit être une image PNG locale",
                                "Fond trop volumineux (750 Ko maximum)",
                                "Fond PNG invalide",
                                "Fond limité à 1754 pixels par côté"};

constexpr std::string_view kPngPrefix = "data:image/png;base64,";
// The signature and a complete IHDR chunk.
constexpr std::size_t kSmallestPng = 33;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};

// A font is accepted only when its whole text equals one of these, quotes and fallbacks included.
constexpr std::array<std::string_view, 5> kFonts = {
    "'Noto Sans Arabic', sans-serif", "'Arial', sans-serif", "'Inter', sans-serif",
    "'Times New Roman', Times, serif", "'Courier New', Courier, monospace"};

std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
    // overflow at 24 bits. The bytes 00 00 02 00 give 512. The caller guarantees four readable
    // bytes.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Goes from the cheapest test to the dearest: type, prefix, text length, decoding, then header
// fields. An absent key or an empty text means no image and passes, but null is refused as not
// being text. Only the start of the PNG is examined; its pixel data is not decoded.
Check check_png_data_url(const json& block, const ImageRule& rule) {
    auto it = block.find(rule.key);
    if (it == block.end()) return {};
    if (!it->is_string()) return fail(rule.not_text);
    const auto& url = it->get_ref<const std::string&>();
    if (url.empty()) return {};
    if (!url.starts_with(kPngPrefix)) return fail(rule.not_png_url);
    const std::string_view b64 = std::string_view(url).substr(kPngPrefix.size());
    // Measured (in characters) before decoding, so an oversized text is never decoded.
    if (text::code_points(b64) > rule.max_base64) return fail(rule.too_large);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    {
        // Standard alphabet, exact "=" padding, no blanks, zero unused bits.
        const auto png = base64::decode(b64, base64::Form::standard);
        // The minimum size has to be tested before any byte is read, because the fixed offsets
        // below reach up to byte 23.
        if (!png || png->size() < kSmallestPng || png->size() > rule.max_bytes)
            return fail(rule.bad_png);
        const std::uint8_t* p = png->data();
        if (!std::equal(kPngSignature.begin(), kPngSignature.end(), p) ||
            std::string_view(reinterpret_cast<const char*>(p + 12), 4) != "IHDR")
            return fail(rule.bad_png);
        // The eight signature bytes are followed by the chunk's length at 8 and its type at 12, so
        // the width lies at 16 and the height at 20.
        width = be32(p + 16);
        height = be32(p + 20);
    }
    // For the logo, 512 by 512 passes and 513 by 1 does not.
    if (width == 0 || height == 0 || width > rule.max_edge || height > rule.max_edge)
        return fail(rule.bad_edge);
    return {};
}

// A number (integer or fractional) within [low, high]; absent passes.
Check check_number_range(const json& block, std::string_view key, double low, double high,
                         std::string_view not_number, std::string_view out_of_range) {
    auto it = block.find(key);
    if (it == block.end()) return {};
    if (!it->is_number()) return fail(not_number);
    const double v = it->get<double>();
    // Written as a negated "within" so that a NaN, for which every comparison is false, is refused
    // too.
    if (!(v >= low && v <= high)) return fail(out_of_range);
    return {};
}

} // namespace

// Passes when the container is not an object, so callers that need one must test that themselves.
// A key holding null is present and therefore refused.
Check check_text_limit(const json& object, std::string_view key, std::size_t limit) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) return fail("Ordonnance : " + std::string(key) + " doit être du texte");
    // Code points, not bytes: 120 Arabic letters take 240 bytes in UTF-8 and still fit a limit of
    // 120.
    if (text::code_points(it->get_ref<const std::string&>()) > limit)
        return fail("Ordonnance : " + std::string(key) + " est trop long");
    return {};
}

Check check_print_layout(const json& block) {
    if (!block.is_object()) return fail("Format des paramètres d'ordonnance non reconnu");
    // The version must be stored as an integer: 1 passes, while 1.0 and "1" do not. The type is
    // tested before the value is read.
    auto version = block.find("version");
    if (version == block.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != 1)
        return fail("Format des paramètres d'ordonnance non reconnu");
    auto language = block.find("language");
    if (language == block.end() || !language->is_string() ||
        (*language != "fr" && *language != "ar"))
        return fail("Langue d'ordonnance non reconnue");
    if (auto r = check_text_limit(block, "city", 120); !r) return r;
    if (auto r = check_png_data_url(block, kLogo); !r) return r;
    if (auto r = check_png_data_url(block, kBackground); !r) return r;
    // Both ends are allowed, and a block without the key passes.
    return check_number_range(block, "backgroundOpacity", 0.05, 1.0, "Opacité du fond invalide",
                              "Opacité du fond hors limites");
}

// The shared layout rules run first and establish that the block is an object, which the lookups
// after them rely on. A presentation of null is present, so it fails there rather than counting as
// absent.
Check check_presentation(const json& record) {
    if (!record.is_object()) return {};
    auto it = record.find("presentation");
    if (it == record.end()) return {};
    const json& block = *it;
    if (auto r = check_print_layout(block); !r) return r;
    if (auto r = check_number_range(block, "size", 10, 24, "Taille de police invalide",
                                    "Taille de police hors limites");
        !r)
        return r;
    if (auto font = block.find("font"); font != block.end()) {
        // The type test comes first because get_ref throws on a value that is not a string.
        const bool known =
            font->is_string() && std::find(kFonts.begin(), kFonts.end(),
                                           font->get_ref<const std::string&>()) != kFonts.end();
        if (!known) return fail("Police d'ordonnance non reconnue");
    }
    // Only true or false will do; 0, 1 and null are refused.
    if (auto two = block.find("twoDoctors"); two != block.end() && !two->is_boolean())
        return fail("Réglage des médecins invalide");
    return {};
}

} // namespace tnv
