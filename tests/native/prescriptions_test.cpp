// The print-layout, profile and prescription record checks, and validate_ordonnance_translation.
#include "lib/commands/prescriptions.hpp"
#include "support.hpp"

#include <functional>
#include <sodium.h>
#include <variant>

using namespace tnv;
using tnv::test::NativeTest;

namespace {

// A PNG file as far as the checks read it: signature, IHDR header, then zeros up to `size`.
std::string png_file(std::uint32_t width, std::uint32_t height, std::size_t size = 33) {
    // The eight signature bytes. Each hex escape ends where it should because the character after
    // it, P or a backslash, is not a hex digit.
    std::string f = "\x89PNG\r\n\x1a\n";
    // The length is passed because the text begins with NUL bytes: built from the pointer alone,
    // the string would be empty. The four bytes are the big-endian length of the IHDR data, 13.
    f += std::string("\0\0\0\x0d", 4);
    f += "IHDR";
    // Width then height, each as four bytes with the highest first, as PNG stores them: 513
    // becomes 00 00 02 01. The text is 24 bytes long after this loop.
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            f += static_cast<char>((v >> shift) & 0xFF);
    // Fills with zeros up to the wanted size. For the default of 33 that adds nine bytes, which
    // makes the signature plus one whole IHDR chunk: 8 + 4 + 4 + 13 + 4.
    f.resize(std::max(size, f.size()), '\0');
    // Cuts the header itself when the wanted size is under 24 bytes; for larger sizes the length
    // is already right.
    f.resize(size);
    return f;
}

std::string base64(const std::string& bytes) {
    // The length sodium returns counts the closing NUL, so 33 bytes give room for 45 characters,
    // of which 44 are kept. The chosen variant uses + and / and pads with equal signs.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

const std::string kPrefix = "data:image/png;base64,";

// Only the file's size and the two header numbers vary, so a row can break one limit at a time
// while the rest of the image stays acceptable.
std::string png_url(std::uint32_t width, std::uint32_t height, std::size_t size = 33) {
    return kPrefix + base64(png_file(width, height, size));
}

// The count is in units, not bytes: 120 times a two-byte Arabic letter gives 240 bytes but 120
// characters, which is what the limit tests rely on.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// Compares a check's outcome with the expected text, where an empty text means the check must
// pass. An unexpected pass has its own branch because error() may not be read on a result that
// succeeded.
void expect_result(const Check& r, const std::string& error) {
    // The message after the arrows is evaluated only when the expectation fails, so error() is
    // read only on a refusal.
    if (error.empty())
        EXPECT_TRUE(r.has_value()) << r.error();
    else if (r)
        ADD_FAILURE() << "passed, expected: " << error;
    else
        EXPECT_EQ(r.error(), error);
}

// One row: a change applied to a valid fixture, and the expected text (empty: passes).
struct Edit {
    std::string what;
    // Gets the whole fixture by reference, so an edit can change one member or replace the entire
    // value, for instance with null or a list.
    std::function<void(json&)> edit;
    std::string error;
};

// Applies each row's change to a fresh copy of the fixture and runs the check on it.
void run_edits(const std::vector<Edit>& cases, const json& fixture,
               const std::function<Check(const json&)>& check) {
    for (const auto& c : cases) {
        // Names the row in failure messages; without it a failure would point at expect_result,
        // which all rows share.
        SCOPED_TRACE(c.what);
        json value = fixture;
        c.edit(value);
        expect_result(check(value), c.error);
    }
}

// The smallest block the layout check accepts. Both members are required, as the rows that erase
// one of them show; the other fields may be absent.
json layout() {
    return {{"version", 1}, {"language", "fr"}};
}

} // namespace

TEST(CheckTextLimit, CountsCodePointsAndNamesTheKey) {
    // 120 letters of two bytes each, 240 bytes in all. A limit of 120 counted in bytes would
    // refuse the row that must pass.
    const std::string arabic120 = repeat("م", 120);
    struct Case {
        json object;
        std::string error;
    };
    // An absent key and an empty text both pass, but a null is not treated as absent: it gets the
    // same answer as a number. One letter above the limit is enough to be refused.
    const std::vector<Case> cases = {
        {json::object(), ""},
        {{{"cityAr", arabic120}}, ""},
        {{{"cityAr", arabic120 + "م"}}, "Ordonnance : cityAr est trop long"},
        {{{"cityAr", ""}}, ""},
        {{{"cityAr", nullptr}}, "Ordonnance : cityAr doit être du texte"},
        {{{"cityAr", 5}}, "Ordonnance : cityAr doit être du texte"},
        {{{"cityAr", json::object()}}, "Ordonnance : cityAr doit être du texte"},
    };
    for (const auto& c : cases) {
        // Shortens the trace to 60 bytes, since the long Arabic values would otherwise fill the
        // output.
        SCOPED_TRACE(c.object.dump().substr(0, 60));
        expect_result(check_text_limit(c.object, "cityAr", 120), c.error);
    }
}

TEST(CheckPrintLayout, FieldsAndTheirOrder) {
    // The version must be the integer 1: the double 1.0, the text and true are all refused with
    // one message. Opacity runs from 0.05 to 1, both included, and a value of the wrong type gets
    // a different text from a number out of range. City may hold 120 characters, counted as
    // characters and not bytes.
    const std::vector<Edit> cases = {
        {"minimal block", [](json&) {}, ""},
        {"all fields",
         [](json& b) {
             b["city"] = "Alger";
             b["logo"] = png_url(200, 100);
             // 1240 by 1754 is allowed here but would exceed the 512 pixels of a logo, so the row
             // also shows that the two images are held to separate limits.
             b["background"] = png_url(1240, 1754);
             b["backgroundOpacity"] = 0.2;
             b["language"] = "ar";
         },
         ""},
        {"null block", [](json& b) { b = nullptr; },
         "Format des paramètres d'ordonnance non reconnu"},
        {"list block", [](json& b) { b = json::array(); },
         "Format des paramètres d'ordonnance non reconnu"},
        {"no version", [](json& b) { b.erase("version"); },
         "Format des paramètres d'ordonnance non reconnu"},
        {"version 2", [](json& b) { b["version"] = 2; },
         "Format des paramètres d'ordonnance non reconnu"},
        {"version \"1\"", [](json& b) { b["version"] = "1"; },
         "Format des paramètres d'ordonnance non reconnu"},
        {"version 1.0", [](json& b) { b["version"] = json::parse("1.0"); },
         "Format des paramètres d'ordonnance non reconnu"},
        {"version true", [](json& b) { b["version"] = true; },
         "Format des paramètres d'ordonnance non reconnu"},
        {"no language", [](json& b) { b.erase("language"); }, "Langue d'ordonnance non reconnue"},
        {"language FR", [](json& b) { b["language"] = "FR"; }, "Langue d'ordonnance non reconnue"},
        {"language en", [](json& b) { b["language"] = "en"; }, "Langue d'ordonnance non reconnue"},
        {"city of 120", [](json& b) { b["city"] = repeat("é", 120); }, ""},
        {"city of 121", [](json& b) { b["city"] = repeat("é", 121); },
         "Ordonnance : city est trop long"},
        {"city null", [](json& b) { b["city"] = nullptr; }, "Ordonnance : city doit être du texte"},
        {"opacity 0.05", [](json& b) { b["backgroundOpacity"] = 0.05; }, ""},
        {"opacity 1", [](json& b) { b["backgroundOpacity"] = 1; }, ""},
        {"opacity 0.04", [](json& b) { b["backgroundOpacity"] = 0.04; },
         "Opacité du fond hors limites"},
        {"opacity 1.5", [](json& b) { b["backgroundOpacity"] = 1.5; },
         "Opacité du fond hors limites"},
        {"opacity 0", [](json& b) { b["backgroundOpacity"] = 0; }, "Opacité du fond hors limites"},
        {"opacity \"0.5\"", [](json& b) { b["backgroundOpacity"] = "0.5"; },
         "Opacité du fond invalide"},
        {"opacity null", [](json& b) { b["backgroundOpacity"] = nullptr; },
         "Opacité du fond invalide"},
        // The first failing field decides.
        {"language before city",
         [](json& b) {
             // Both fields are wrong and only one message comes back, so the expected text proves
             // that the language is examined before the city.
             b["language"] = "de";
             b["city"] = 1;
         },
         "Langue d'ordonnance non reconnue"},
        {"logo before opacity",
         [](json& b) {
             // The null logo and the opacity of 9 would each be refused alone; the logo's message
             // must win.
             b["logo"] = nullptr;
             b["backgroundOpacity"] = 9;
         },
         "Logo d'ordonnance invalide"},
        {"unknown keys are left alone", [](json& b) { b["extra"] = nullptr; }, ""},
    };
    run_edits(cases, layout(), check_print_layout);
}

TEST(CheckPrintLayout, ImageDataUrls) {
    // 34 bytes are eleven groups of three and one byte over. The odd byte takes two characters and
    // two equal signs, 48 characters in all, which gives the padding rows something to damage.
    const std::string padded34 = base64(png_file(10, 10, 34)); // ends in "=="
    ASSERT_EQ(padded34.substr(padded34.size() - 2), "==");
    std::string unused_bits = padded34;
    // The file ends in a zero byte, so this character was A. B sets a bit that decoding throws
    // away: the bytes come out the same, yet the text is not the one an encoder produces, and it
    // must be refused.
    unused_bits[unused_bits.size() - 3] = 'B'; // the low four bits of this character are unused
    // 33 bytes divide evenly by three, so these 44 characters carry no padding. The rows that
    // insert a blank, a line break or surplus padding start from them.
    const std::string b64_33 = base64(png_file(10, 10));
    std::string bad_signature = png_file(10, 10);
    // Spoils one letter of the signature and keeps the length, so neither the size nor the base64
    // form can explain the refusal.
    bad_signature[1] = 'Q';
    std::string no_ihdr = png_file(10, 10);
    // Offset 12 is the chunk type: eight bytes of signature and four of length come before it.
    // Lower case makes it a different chunk name.
    no_ihdr.replace(12, 4, "ihdr");

    // 204,800 bytes encode to exactly 273,068 characters; 204,801 bytes too, without padding.
    const std::string largest_logo = png_url(512, 512, 204800);
    // 204,800 is 3 x 68,266 + 2, so there are 68,267 groups of four characters, the last with one
    // equal sign.
    ASSERT_EQ(largest_logo.size() - kPrefix.size(), 273068u);
    // The extra byte takes the place of the padding and leaves the text length unchanged. The
    // length test therefore cannot notice it, and the row expects the invalid-image message that
    // follows from the decoded size, not the too-large one.
    const std::string one_byte_more = png_url(512, 512, 204801);
    ASSERT_EQ(one_byte_more.size() - kPrefix.size(), 273068u);

    const std::string largest_background = png_url(1754, 1754, 768000);
    // 768,000 divides by three, giving exactly 1,024,000 characters without padding. Unlike the
    // logo, one more byte here would also lengthen the text.
    ASSERT_EQ(largest_background.size() - kPrefix.size(), 1024000u);

    struct Case {
        std::string key;
        std::string what;
        json value;
        std::string error;
    };
    // Rows go from the outside in: type, prefix, text length, base64 form, file size and header,
    // then dimensions. The length counts characters, since 273,068 accented letters take twice as
    // many bytes and still get the invalid-image answer instead of the too-large one. A side must
    // be from 1 to the limit, and a width of 0x80000001 must not pass as a negative number.
    const std::vector<Case> cases = {
        {"logo", "no logo", "", ""},
        {"logo", "smallest file", kPrefix + b64_33, ""},
        {"logo", "padded file", kPrefix + padded34, ""},
        {"logo", "512 x 512 at the size limit", largest_logo, ""},
        {"logo", "null", nullptr, "Logo d'ordonnance invalide"},
        {"logo", "number", 3, "Logo d'ordonnance invalide"},
        {"logo", "JPEG data URL", "data:image/jpeg;base64," + b64_33,
         "Le logo doit être une image PNG locale"},
        {"logo", "prefix in capitals", "DATA:IMAGE/PNG;BASE64," + b64_33,
         "Le logo doit être une image PNG locale"},
        {"logo", "shorter than the prefix", "data:image/png",
         "Le logo doit être une image PNG locale"},
        {"logo", "file path", "C:\\logo.png", "Le logo doit être une image PNG locale"},
        // Not base64 at all, so only the length test can answer this text.
        {"logo", "273,069 characters", kPrefix + std::string(273069, '!'),
         "Logo trop volumineux (200 Ko maximum)"},
        {"logo", "file over 204,800 bytes", one_byte_more, "Logo PNG invalide"},
        {"logo", "273,068 characters, not all ASCII", kPrefix + repeat("é", 273068),
         "Logo PNG invalide"},
        {"logo", "prefix alone", kPrefix, "Logo PNG invalide"},
        {"logo", "32-byte file", png_url(10, 10, 32), "Logo PNG invalide"},
        {"logo", "padding missing", kPrefix + padded34.substr(0, padded34.size() - 2),
         "Logo PNG invalide"},
        {"logo", "padding short", kPrefix + padded34.substr(0, padded34.size() - 1),
         "Logo PNG invalide"},
        {"logo", "padding surplus", kPrefix + padded34 + "=", "Logo PNG invalide"},
        {"logo", "padding on a full group", kPrefix + b64_33 + "====", "Logo PNG invalide"},
        {"logo", "non-zero unused bits", kPrefix + unused_bits, "Logo PNG invalide"},
        {"logo", "blank inside", kPrefix + b64_33.substr(0, 8) + " " + b64_33.substr(8),
         "Logo PNG invalide"},
        {"logo", "line break inside", kPrefix + b64_33.substr(0, 8) + "\n" + b64_33.substr(8),
         "Logo PNG invalide"},
        {"logo", "trailing line break", kPrefix + b64_33 + "\n", "Logo PNG invalide"},
        {"logo", "URL-safe alphabet", kPrefix + "-" + b64_33.substr(1), "Logo PNG invalide"},
        {"logo", "wrong signature", kPrefix + base64(bad_signature), "Logo PNG invalide"},
        {"logo", "no IHDR", kPrefix + base64(no_ihdr), "Logo PNG invalide"},
        {"logo", "513 x 10", png_url(513, 10), "Logo limité à 512 pixels par côté"},
        {"logo", "10 x 513", png_url(10, 513), "Logo limité à 512 pixels par côté"},
        {"logo", "0 x 10", png_url(0, 10), "Logo limité à 512 pixels par côté"},
        {"logo", "10 x 0", png_url(10, 0), "Logo limité à 512 pixels par côté"},
        {"logo", "width above 2^31", png_url(0x80000001u, 10), "Logo limité à 512 pixels par côté"},
        // The background has its own limits and texts.
        {"background", "no background", "", ""},
        {"background", "513 x 10, too wide for a logo", png_url(513, 10), ""},
        {"background", "1754 x 1754 at the size limit", largest_background, ""},
        {"background", "null", nullptr, "Fond d'ordonnance invalide"},
        {"background", "JPEG data URL", "data:image/jpeg;base64,AAAA",
         "Le fond doit être une image PNG locale"},
        {"background", "1,024,001 characters", kPrefix + std::string(1024001, '!'),
         "Fond trop volumineux (750 Ko maximum)"},
        {"background", "32-byte file", png_url(10, 10, 32), "Fond PNG invalide"},
        {"background", "padding missing", kPrefix + "iVBORw0KGgo", "Fond PNG invalide"},
        {"background", "1755 x 10", png_url(1755, 10), "Fond limité à 1754 pixels par côté"},
        {"background", "10 x 0", png_url(10, 0), "Fond limité à 1754 pixels par côté"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.what);
        // Every row starts from the minimal valid block, so the image under test is the only
        // possible cause of a refusal.
        json block = layout();
        block[c.key] = c.value;
        expect_result(check_print_layout(block), c.error);
    }
}

// A profile that is not an object, or that has no ordonnance member, passes untouched. Once the
// member is there it is examined whatever it holds, so a null block is refused where a missing one
// is accepted.
TEST(ValidateProfile, OnlyThePrescriptionBlockIsExamined) {
    // The block the print-settings panel writes on every save.
    const json panel_block = {
        {"version", 1},
        {"language", "ar"},
        {"logo", ""},
        {"background", ""},
        {"backgroundOpacity", 0.2},
        {"city", "Alger"},
        {"cityAr", ""},
        {"arabic",
         {{"name", "د. أحمد"},
          {"specialty", "طب عام"},
          {"name2", ""},
          {"specialty2", ""},
          {"address", "شارع"},
          {"services", ""}}},
        {"arabicSources",
         {{"name", "Dr Ahmed"},
          {"specialty", "Médecine générale"},
          {"name2", ""},
          {"specialty2", ""}}},
    };
    // The examination runs through the layout rules, cityAr, arabicSources and then arabic, and
    // stops at the first failure. The header texts are refused at 501 characters, while the
    // address may hold 1,000. An empty arabicSources object passes, so its members are optional,
    // but null or a list in its place is refused.
    const std::vector<Edit> cases = {
        {"panel block", [](json&) {}, ""},
        {"profile null", [](json& p) { p = nullptr; }, ""},
        {"profile text", [](json& p) { p = "abc"; }, ""},
        {"profile without block", [](json& p) { p.erase("ordonnance"); }, ""},
        {"block null", [](json& p) { p["ordonnance"] = nullptr; },
         "Format des paramètres d'ordonnance non reconnu"},
        {"layout rule", [](json& p) { p["ordonnance"]["language"] = "en"; },
         "Langue d'ordonnance non reconnue"},
        {"cityAr of 120 Arabic letters",
         [](json& p) { p["ordonnance"]["cityAr"] = repeat("ج", 120); }, ""},
        {"cityAr of 121 Arabic letters",
         [](json& p) { p["ordonnance"]["cityAr"] = repeat("ج", 121); },
         "Ordonnance : cityAr est trop long"},
        {"cityAr 5", [](json& p) { p["ordonnance"]["cityAr"] = 5; },
         "Ordonnance : cityAr doit être du texte"},
        {"layout before cityAr",
         [](json& p) {
             // The opacity breaks a layout rule and cityAr has the wrong type; the opacity message
             // shows that the layout check runs to its end first.
             p["ordonnance"]["backgroundOpacity"] = 2;
             p["ordonnance"]["cityAr"] = 5;
         },
         "Opacité du fond hors limites"},
        {"arabicSources list", [](json& p) { p["ordonnance"]["arabicSources"] = json::array(); },
         "Références de l'en-tête arabe invalides"},
        {"arabicSources null", [](json& p) { p["ordonnance"]["arabicSources"] = nullptr; },
         "Références de l'en-tête arabe invalides"},
        {"arabicSources empty", [](json& p) { p["ordonnance"]["arabicSources"] = json::object(); },
         ""},
        {"arabicSources specialty2 of 501",
         [](json& p) { p["ordonnance"]["arabicSources"]["specialty2"] = std::string(501, 'a'); },
         "Ordonnance : specialty2 est trop long"},
        {"arabicSources name before specialty",
         [](json& p) {
             // The specialty is spoiled as well as the name, and the name must be the one
             // reported.
             p["ordonnance"]["arabicSources"]["specialty"] = 1;
             p["ordonnance"]["arabicSources"]["name"] = 1;
         },
         "Ordonnance : name doit être du texte"},
        {"arabic list", [](json& p) { p["ordonnance"]["arabic"] = json::array(); },
         "En-tête arabe invalide"},
        {"arabic address of 1000",
         [](json& p) { p["ordonnance"]["arabic"]["address"] = repeat("ش", 1000); }, ""},
        {"arabic address of 1001",
         [](json& p) { p["ordonnance"]["arabic"]["address"] = repeat("ش", 1001); },
         "Ordonnance : address est trop long"},
        {"arabic name of 501",
         [](json& p) { p["ordonnance"]["arabic"]["name"] = repeat("ش", 501); },
         "Ordonnance : name est trop long"},
        {"arabic services null", [](json& p) { p["ordonnance"]["arabic"]["services"] = nullptr; },
         "Ordonnance : services doit être du texte"},
        {"arabicSources before arabic",
         [](json& p) {
             // Neither value is an object. The message names the sources, so they are examined
             // before the Arabic header itself.
             p["ordonnance"]["arabic"] = 1;
             p["ordonnance"]["arabicSources"] = 1;
         },
         "Références de l'en-tête arabe invalides"},
    };
    // The braces build an object because each inner list is a pair that begins with a text. The
    // edits therefore reach the block through p["ordonnance"], next to a member the check leaves
    // alone.
    run_edits(cases, {{"nom", "Dr Ahmed"}, {"ordonnance", panel_block}}, validate_profile);
}

TEST(ValidatePrintSettings, PresentationBlock) {
    // A presentation with all nine fields valid. It shares the layout rules with the profile block
    // and adds size, font and twoDoctors, each of which can be checked by a single edit.
    const json sheet = {{"version", 1},       {"language", "fr"},
                        {"city", "Oran"},     {"logo", ""},
                        {"background", ""},   {"backgroundOpacity", 0.2},
                        {"size", 14},         {"font", "'Inter', sans-serif"},
                        {"twoDoctors", false}};
    // Not const, because the accepted fonts are appended below. The size runs from 10 to 24, both
    // included, and may have a fraction. Size and font may be absent, but a null font or a null
    // twoDoctors is refused. A record that is not an object passes, and so does one without a
    // presentation.
    std::vector<Edit> cases = {
        {"all nine fields", [](json&) {}, ""},
        {"no presentation", [](json& r) { r.erase("presentation"); }, ""},
        {"record not an object", [](json& r) { r = json::array({1}); }, ""},
        {"presentation null", [](json& r) { r["presentation"] = nullptr; },
         "Format des paramètres d'ordonnance non reconnu"},
        {"layout rule", [](json& r) { r["presentation"]["logo"] = "data:image/gif;base64,AAAA"; },
         "Le logo doit être une image PNG locale"},
        {"background of 513 x 10",
         [](json& r) { r["presentation"]["background"] = png_url(513, 10); }, ""},
        {"size 10", [](json& r) { r["presentation"]["size"] = 10; }, ""},
        {"size 14.5", [](json& r) { r["presentation"]["size"] = 14.5; }, ""},
        {"size 24", [](json& r) { r["presentation"]["size"] = 24; }, ""},
        {"size 9.5", [](json& r) { r["presentation"]["size"] = 9.5; },
         "Taille de police hors limites"},
        {"size 25", [](json& r) { r["presentation"]["size"] = 25; },
         "Taille de police hors limites"},
        {"size \"14\"", [](json& r) { r["presentation"]["size"] = "14"; },
         "Taille de police invalide"},
        {"no size", [](json& r) { r["presentation"].erase("size"); }, ""},
        {"font without quotes and fallback",
         [](json& r) { r["presentation"]["font"] = "Noto Sans Arabic"; },
         "Police d'ordonnance non reconnue"},
        {"font null", [](json& r) { r["presentation"]["font"] = nullptr; },
         "Police d'ordonnance non reconnue"},
        {"no font", [](json& r) { r["presentation"].erase("font"); }, ""},
        {"twoDoctors null", [](json& r) { r["presentation"]["twoDoctors"] = nullptr; },
         "Réglage des médecins invalide"},
        {"twoDoctors 1", [](json& r) { r["presentation"]["twoDoctors"] = 1; },
         "Réglage des médecins invalide"},
        {"size before font",
         [](json& r) {
             // Size 30 and an unknown font together: the size message must come first.
             r["presentation"]["size"] = 30;
             r["presentation"]["font"] = "x";
         },
         "Taille de police hors limites"},
    };
    // Fonts are matched as whole texts, with their quotes and fallback names, which is why the
    // bare font name in the table is refused. One row is added per accepted text, and the text
    // itself serves as the row's name.
    for (const char* font :
         {"'Noto Sans Arabic', sans-serif", "'Arial', sans-serif", "'Inter', sans-serif",
          "'Times New Roman', Times, serif", "'Courier New', Courier, monospace"})
        cases.push_back({font, [font](json& r) { r["presentation"]["font"] = font; }, ""});
    // The record carries no name review and no translation, so a refusal can only come from the
    // presentation.
    run_edits(cases, {{"id", "a1"}, {"body", "Doliprane"}, {"presentation", sheet}},
              validate_print_settings);
}

TEST(MergeProfileOrdonnance, TakesOverTheBlockOnlyWhenThereIsNone) {
    const json block = {{"version", 1}, {"language", "ar"}, {"city", "Blida"}};
    // Besides the block, the imported profile holds members that differ from the local ones. They
    // must not appear in any result: the merge takes the block and nothing else.
    const json imported = {
        {"nom", "Dr B"}, {"twoDoctors", true}, {"nom2", "Dr C"}, {"ordonnance", block}};
    // A marker for rows where the merge has nothing to write. It cannot be mistaken for an
    // expected profile, because those are objects and this is a text.
    const json no_change = "no change";
    struct Case {
        std::string what;
        // Separates no stored profile from a stored null; both are treated as an empty profile
        // that receives the block.
        std::optional<json> current;
        json imported;
        json expected; // the new profile, `no_change`, or the error text under "error"
    };
    // What counts in the local profile is whether the member exists: even a null block there stops
    // the merge. The imported block is validated before the local profile's type is looked at, so
    // with both wrong the language message is expected. An imported value without a block changes
    // nothing, whether it is an object or a text.
    const std::vector<Case> cases = {
        {"no current profile", std::nullopt, imported, {{"ordonnance", block}}},
        {"current null", json(nullptr), imported, {{"ordonnance", block}}},
        {"current empty", json::object(), imported, {{"ordonnance", block}}},
        {"current kept, nothing else imported",
         json{{"nom", "Dr A"}, {"twoDoctors", false}},
         imported,
         {{"nom", "Dr A"}, {"twoDoctors", false}, {"ordonnance", block}}},
        {"current block null", json{{"ordonnance", nullptr}}, imported, no_change},
        {"current block kept", json{{"ordonnance", {{"version", 1}, {"language", "fr"}}}}, imported,
         no_change},
        {"imported without block", json::object(), json{{"nom", "Dr B"}}, no_change},
        {"imported text", json::object(), "abc", no_change},
        {"current text", json("abc"), imported, {{"error", "Profil local invalide"}}},
        {"current list", json::array(), imported, {{"error", "Profil local invalide"}}},
        {"imported block checked first",
         json("abc"),
         json{{"ordonnance", {{"version", 1}, {"language", "en"}}}},
         {{"error", "Langue d'ordonnance non reconnue"}}},
        {"imported block null",
         std::nullopt,
         json{{"ordonnance", nullptr}},
         {{"error", "Format des paramètres d'ordonnance non reconnu"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The result has two layers: the outer one holds an error or success, the inner optional
        // is empty when no profile needs writing.
        auto r = merge_profile_ordonnance(c.current, c.imported);
        if (c.expected.is_object() && c.expected.contains("error")) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.expected["error"].get<std::string>());
            // Leaves the row before the lines below read a value that a refused merge does not
            // have.
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        // The empty inner optional is what no change looks like. Printing **r in the message is
        // allowed because it happens only if the expectation failed, which means a profile is
        // there.
        if (c.expected == no_change)
            EXPECT_FALSE(r->has_value()) << **r;
        else {
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ(**r, c.expected);
        }
    }
}

TEST(DateTime, Rfc3339Forms) {
    struct Case {
        std::string text;
        bool valid;
    };
    // A small t or a blank may stand between date and time, but a small z is refused. Days follow
    // the calendar: 2000 is a leap year because 400 divides it, 1900 is not. Second 60 is accepted
    // and 61 refused. A fraction needs at least one digit, and an offset needs hours, a colon and
    // minutes up to 23:59. Nothing may stand before or after, not even a blank.
    const std::vector<Case> cases = {
        {"2024-05-01T10:20:30Z", true},       {"2024-05-01t10:20:30Z", true},
        {"2024-05-01 10:20:30Z", true},       {"2024-05-01T10:20:30z", false},
        {"2024-05-01T10:20:30.123Z", true},   {"2024-05-01T10:20:30.1+01:00", true},
        {"2024-05-01T23:59:59-23:59", true},  {"2024-02-29T00:00:00Z", true},
        {"2000-02-29T00:00:00Z", true},       {"2016-12-31T23:59:60Z", true},
        {"2023-02-29T00:00:00Z", false},      {"1900-02-29T00:00:00Z", false},
        {"2024-04-31T00:00:00Z", false},      {"2024-13-01T00:00:00Z", false},
        {"2024-00-10T00:00:00Z", false},      {"2024-05-00T00:00:00Z", false},
        {"2024-05-01T24:00:00Z", false},      {"2024-05-01T10:60:00Z", false},
        {"2024-05-01T10:00:61Z", false},      {"2024-05-01T10:20:30", false},
        {"2024-05-01T10:20Z", false},         {"2024-05-01", false},
        {"2024-05-01X10:20:30Z", false},      {"2024-05-01T10:20:30.Z", false},
        {"2024-05-01T10:20:30+0100", false},  {"2024-05-01T10:20:30+01", false},
        {"2024-05-01T10:20:30+24:00", false}, {"2024-05-01T10:20:30+01:60", false},
        {"2024-05-01T10:20:30Z ", false},     {" 2024-05-01T10:20:30Z", false},
        {"24-05-01T10:20:30Z", false},        {"2024-5-01T10:20:30Z", false},
        {"2024-05-01T10:20:30GMT", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << c.text;
}

TEST(NormalizeDigits, ArabicDigitsAndDecimalSeparators) {
    // The two digit rows are different Unicode ranges, Arabic-Indic and its extended form, and
    // both must map to ASCII. The comma and the Arabic decimal separator become a point, so 2,5
    // and its Arabic form end as the same text. Letters and units pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"٠١٢٣٤٥٦٧٨٩", "0123456789"},
        {"۰۱۲۳۴۵۶۷۸۹", "0123456789"},
        {"2,5 ml", "2.5 ml"},
        {"٢٫٥", "2.5"},
        // U+066A (Arabic percent sign) sits between the digits and U+066B and is kept.
        {"٥٪", "5٪"},
        {"ملغ abc 12", "ملغ abc 12"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_digits(in), out) << in;
}

TEST(ProtectedTokens, NumbersAndUnits) {
    using L = std::vector<std::string>;
    // Tokens come in the order of the text, numbers marked n: and units u:. A unit counts only
    // when it follows a number and stands as a whole word, so 5 mgs gives the number alone and mg
    // 5 gives no unit. Digits are normalised but not evaluated: 05 and 5 stay different, and 1 000
    // is two numbers. A point that ends a sentence is dropped, as in 1.5. puis. The micro sign and
    // the Greek mu remain distinct units.
    const std::vector<std::pair<std::string, L>> cases = {
        {"Doliprane 1 000 mg, 3 fois/j", {"n:1", "n:000", "u:mg", "n:3"}},
        {"٥٠٠ ملغ", {"n:500"}},
        {"2,5 ML", {"n:2.5", "u:ml"}},
        {"10mg", {"n:10", "u:mg"}},
        {"10 mg", {"n:10", "u:mg"}},
        {"5 mgs", {"n:5"}},
        {"1.5. puis", {"n:1.5"}},
        {"1.5.3", {"n:1.5.3"}},
        {".5", {"n:5"}},
        {"05 et 5", {"n:05", "n:5"}},
        {"10 % puis 20%", {"n:10", "u:%", "n:20", "u:%"}},
        {"100 µg", {"n:100", "u:µg"}},
        {"100 μg", {"n:100", "u:μg"}},
        {"100 ΜG", {"n:100", "u:μg"}}, // Greek capital mu lower-cases to the Greek letter
        {"12 mmHg", {"n:12", "u:mmhg"}},
        {"2 UI/kg", {"n:2", "u:ui"}},
        {"500mg/j", {"n:500", "u:mg"}},
        {"3\u00a0ml", {"n:3", "u:ml"}}, // no-break space is white space
        {"3 cp 2 fois", {"n:3", "n:2"}},
        {"mg 5", {"n:5"}},
        {"sans chiffre", {}},
        {"", {}},
    };
    for (const auto& [text, tokens] : cases)
        EXPECT_EQ(protected_tokens(text), tokens) << text;
}

TEST(TranslationTexts, DocumentsAndTheirLimits) {
    const json item = {{"name", "Amoxicilline"}, {"pos", "1 g matin"}, {"dur", "7 jours"}};
    // Round brackets select the constructor that takes a count and a value. Braces would make a
    // list of two elements, the number and the item.
    auto items = [&](std::size_t n) { return json::array_t(n, item); };
    // What 80 items must give: 240 texts, with name, pos and dur kept together item by item. A
    // list grouped by member would fail.
    std::vector<std::string> texts80;
    for (int i = 0; i < 80; ++i)
        texts80.insert(texts80.end(), {"Amoxicilline", "1 g matin", "7 jours"});
    struct Case {
        std::string what;
        json doc;
        // The alternative held decides the outcome: a list of texts means the document is accepted
        // with exactly these, a single text is the expected error.
        std::variant<std::vector<std::string>, std::string> expected;
    };
    // A text may hold 16,000 characters, here 32,000 bytes, and a list from 1 to 80 items. Each
    // item needs all three members, while extra ones are ignored. The kind is compared exactly, so
    // Text with a capital is as unknown as fields.
    const std::vector<Case> cases = {
        {"text", {{"kind", "text"}, {"text", "1 cp"}}, std::vector<std::string>{"1 cp"}},
        {"text of 16,000",
         {{"kind", "text"}, {"text", repeat("د", 16000)}},
         std::vector<std::string>{repeat("د", 16000)}},
        {"text of 16,001",
         {{"kind", "text"}, {"text", repeat("د", 16001)}},
         "Texte de traduction invalide"},
        {"text null", {{"kind", "text"}, {"text", nullptr}}, "Texte de traduction invalide"},
        {"meds in order",
         {{"kind", "meds"},
          {"items", {item, {{"name", "B"}, {"pos", "P"}, {"dur", "D"}, {"extra", 1}}}}},
         std::vector<std::string>{"Amoxicilline", "1 g matin", "7 jours", "B", "P", "D"}},
        {"80 items", {{"kind", "meds"}, {"items", items(80)}}, texts80},
        {"0 items", {{"kind", "meds"}, {"items", json::array()}}, "Liste de traduction invalide"},
        {"81 items", {{"kind", "meds"}, {"items", items(81)}}, "Liste de traduction invalide"},
        {"items an object", {{"kind", "meds"}, {"items", item}}, "Liste de traduction invalide"},
        {"item without dur",
         {{"kind", "meds"}, {"items", {{{"name", "A"}, {"pos", "B"}}}}},
         "Texte de traduction invalide"},
        {"item a text", {{"kind", "meds"}, {"items", {"A"}}}, "Texte de traduction invalide"},
        {"kind fields",
         {{"kind", "fields"}, {"rows", json::array()}},
         "Format de traduction invalide"},
        {"kind Text", {{"kind", "Text"}, {"text", "a"}}, "Format de traduction invalide"},
        {"no kind", {{"text", "a"}}, "Format de traduction invalide"},
        {"null", nullptr, "Format de traduction invalide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = translation_texts(c.doc);
        // get_if gives a null pointer when the row holds a list of texts, which sends it to the
        // branch for accepted documents.
        if (auto* error = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(*r, std::get<std::vector<std::string>>(c.expected));
        }
    }
}

namespace {

// A sheet whose name was confirmed and applied: its own names are the Arabic spelling.
json named_sheet() {
    // The record's own nom and prenom repeat the target's, as a validated review requires apart
    // from surrounding blanks. The source keeps the Latin spelling and is not compared with the
    // record directly.
    return json::parse(R"({
        "id": "p1", "nom": "بن علي", "prenom": "محمد",
        "patientNameArabic": {
            "version": 1, "status": "validated", "confirmedAt": "2024-05-01T10:00:00.000Z",
            "source": {"nom": "Ben Ali", "prenom": "Mohamed"},
            "target": {"nom": "بن علي", "prenom": "محمد"}
        }})");
}

struct PrintEdit {
    std::string what;
    std::function<void(json&)> edit;
    // Selects the stricter reading: a review still open is acceptable when saving and refused when
    // printing.
    bool for_print;
    std::string error;
};

// Takes a function instead of a value for the fixture, so each record is built anew and no edit
// reaches the next row.
void run_review_cases(const std::vector<PrintEdit>& cases, const std::function<json()>& fixture,
                      const std::function<Check(const json&, bool)>& check) {
    for (const auto& c : cases) {
        // The inner brackets are needed: the plus binds tighter than the question mark, so without
        // them the joined text would become the condition.
        SCOPED_TRACE(c.what + (c.for_print ? " (print)" : " (save)"));
        json record = fixture();
        c.edit(record);
        expect_result(check(record, c.for_print), c.error);
    }
}

} // namespace

TEST(CheckPatientArabicName, Rules) {
    const std::string invalid = "État de transcription du patient invalide";
    const std::string changed =
        "Le nom du patient a changé. Vérifiez et confirmez son orthographe.";
    // Makes an edit that assigns one value at a JSON pointer. The pointer is parsed while the
    // table is built, and both it and the value are copied into the edit, which runs after the
    // helper's arguments are gone.
    auto set = [](std::string pointer, json v) {
        return [p = json::json_pointer(pointer), v](json& r) { r[p] = v; };
    };
    auto to_review = [](json& r) {
        r["patientNameArabic"]["status"] = "review";
        r["patientNameArabic"]["confirmedAt"] = nullptr;
        // No longer matches the target, so a validated review would be refused. The saving row
        // still passes, which shows that names are not compared while the review is open.
        r["nom"] = "Benali";
    };
    // Status and version must match exactly, including the integer type of the version. A missing
    // or null review is no review and passes even for printing. The confirmation must be a full
    // date and time, so a date alone counts as missing.
    const std::vector<PrintEdit> cases = {
        {"validated", [](json&) {}, false, ""},
        {"validated", [](json&) {}, true, ""},
        {"no review", [](json& r) { r.erase("patientNameArabic"); }, true, ""},
        {"review null", set("/patientNameArabic", nullptr), true, ""},
        {"record not an object", [](json& r) { r = "x"; }, true, ""},
        {"review a text", set("/patientNameArabic", "validated"), false, invalid},
        {"status with a capital", set("/patientNameArabic/status", "Validated"), false, invalid},
        {"version 1.0", set("/patientNameArabic/version", json::parse("1.0")), false, invalid},
        {"no version", [](json& r) { r["patientNameArabic"].erase("version"); }, false, invalid},
        {"in review", to_review, false, ""},
        {"in review", to_review, true, "Vérifiez et confirmez le nom du patient avant d'imprimer."},
        {"in review with a malformed source",
         [&](json& r) {
             // An open review skips the comparison of names but not the form of its parts: a
             // number in place of the source name is refused even when saving.
             to_review(r);
             r["patientNameArabic"]["source"]["nom"] = 1;
         },
         false, "Nom d'origine du patient invalide"},
        {"no confirmedAt", [](json& r) { r["patientNameArabic"].erase("confirmedAt"); }, false,
         "Confirmation du nom du patient manquante"},
        {"confirmedAt a date only", set("/patientNameArabic/confirmedAt", "2024-05-01"), false,
         "Confirmation du nom du patient manquante"},
        {"confirmedAt with an offset",
         set("/patientNameArabic/confirmedAt", "2024-05-01 12:00:00+01:00"), false, ""},
        {"source not an object", set("/patientNameArabic/source", "Ben Ali"), false,
         "Nom d'origine du patient invalide"},
        {"source prenom missing", [](json& r) { r["patientNameArabic"]["source"].erase("prenom"); },
         false, "Nom d'origine du patient invalide"},
        {"source nom of 501", set("/patientNameArabic/source/nom", std::string(501, 'B')), false,
         "Nom d'origine du patient invalide"},
        {"target nom 5", set("/patientNameArabic/target/nom", 5), false,
         "Nom arabe du patient invalide"},
        {"target prenom of 501", set("/patientNameArabic/target/prenom", repeat("م", 501)), false,
         "Nom arabe du patient invalide"},
        {"nom checked in full before prenom",
         [](json& r) {
             // The record's nom no longer matches and the source prenom is malformed. The message
             // about a changed name shows that nom goes through every test before prenom is looked
             // at.
             r["nom"] = "autre";
             r["patientNameArabic"]["source"]["prenom"] = nullptr;
         },
         false, changed},
        {"record nom differs from target", set("/nom", "بن على"), false, changed},
        {"record nom with surrounding blanks", set("/nom", "\u00a0 بن علي\n"), true, ""},
        {"record nom missing", [](json& r) { r.erase("nom"); }, false, changed},
        {"record prenom null", set("/prenom", nullptr), false, changed},
        {"source first name filled, target blank",
         [](json& r) {
             // Record and target agree here, since blanks at the ends do not count. The refusal
             // comes from the source, which has a first name that the target lost.
             r["patientNameArabic"]["target"]["prenom"] = " ";
             r["prenom"] = "";
         },
         false, changed},
        {"both first names empty",
         [](json& r) {
             // With the first name empty in all three places nothing was lost, so a person with a
             // single name can be printed.
             r["patientNameArabic"]["source"]["prenom"] = "";
             r["patientNameArabic"]["target"]["prenom"] = "";
             r["prenom"] = "";
         },
         true, ""},
        {"a number lost from the name", set("/patientNameArabic/source/nom", "Ben Ali 2"), false,
         changed},
        {"a number kept in Arabic digits",
         [](json& r) {
             // The 2 of the source and the Arabic-Indic digit of the target count as the same
             // number. The row before it leaves the digit out of the target and is refused.
             r["patientNameArabic"]["source"]["nom"] = "Ben Ali 2";
             r["patientNameArabic"]["target"]["nom"] = "بن علي ٢";
             r["nom"] = "بن علي ٢";
         },
         true, ""},
    };
    run_review_cases(cases, named_sheet, check_patient_arabic_name);
}

namespace {

json text_doc(const std::string& t) {
    return {{"kind", "text"}, {"text", t}};
}

// A sheet whose plain-text translation was validated and is still the sheet's body.
json translated_sheet() {
    // Keeps the 1 in ASCII and writes the 7 as an Arabic-Indic digit, so the fixture passes only
    // if digits are normalised before source and target are compared.
    const std::string target = "1 قرص صباحا ومساء لمدة ٧ أيام";
    return {{"id", "t1"},
            {"body", target},
            {"translation",
             {{"version", 1},
              {"status", "validated"},
              {"source", text_doc("1 cp matin et soir pendant 7 jours")},
              {"target", text_doc(target)},
              {"preserve", json::array()},
              {"engine", "manual"},
              {"validatedAt", "2024-05-01T10:00:00Z"}}}};
}

json meds_doc(const json& items) {
    return {{"kind", "meds"}, {"items", items}};
}

// A sheet whose medication list was validated; names stay in Latin letters.
json translated_meds_sheet() {
    // The second item has an empty duration in both lists. An empty text is accepted when the
    // source is empty too, and only a part lost in translation is refused.
    const json source = json::parse(R"([
        {"name": "Amoxicilline 500 mg", "pos": "1 gélule 3 fois par jour", "dur": "7 jours"},
        {"name": "Doliprane 1 g", "pos": "si fièvre", "dur": ""}])");
    const json target = json::parse(R"([
        {"name": "Amoxicilline 500 mg", "pos": "1 كبسولة 3 مرات في اليوم", "dur": "7 أيام"},
        {"name": "Doliprane 1 g", "pos": "عند الحمى", "dur": ""}])");
    json r = translated_sheet();
    // The sheet now carries its content as a list, so the text body goes and bodyMeds takes over
    // as the copy that must equal the validated target.
    r.erase("body");
    r["bodyMeds"] = target;
    r["translation"]["source"] = meds_doc(source);
    r["translation"]["target"] = meds_doc(target);
    // Two plain texts in braces make a list, since an object would need each element to be a pair.
    // Both terms occur in the medication names on both sides.
    r["translation"]["preserve"] = {"Amoxicilline", "Doliprane"};
    return r;
}

} // namespace

TEST(CheckTranslationReview, WellFormedness) {
    const std::string incomplete = "Traduction incomplète";
    auto set = [](std::string pointer, json v) {
        return [p = json::json_pointer(pointer), v](json& r) { r[p] = v; };
    };
    // Reopens the review and clears its date, so a row that uses it can also show that no
    // validation date is asked for while the review is open.
    auto review = [](json& r) {
        r["translation"]["status"] = "review";
        r["translation"]["validatedAt"] = nullptr;
    };
    // Two items of three 16,000-character texts on each side: 192,000 bytes while they are ASCII.
    auto at_byte_limit = [](json& r) {
        // Each text is at its own limit of 16,000 characters, so only the total can decide: 3 x
        // 16,000 x 2 items x 2 sides.
        const json item = {{"name", std::string(16000, 'a')},
                           {"pos", std::string(16000, 'b')},
                           {"dur", std::string(16000, 'c')}};
        r["translation"]["source"] = meds_doc(json::array({item, item}));
        r["translation"]["target"] = meds_doc(json::array({item, item}));
        // The sheet's body still holds the old text. Leaving the review open keeps that difference
        // from being reported in place of the size.
        r["translation"]["status"] = "review";
    };
    // A hundred equal entries, since the limit counts entries and not distinct terms. The letter x
    // occurs in neither text, so no term can be reported as lost.
    std::vector<json> terms100(100, "x");
    // The form of the translation is examined in every status, and the last tests apply only to a
    // validated one. An empty or missing list of terms passes, but null does not. A term over 200
    // characters has its own message; one over 16,000 is refused first as an invalid text.
    const std::vector<PrintEdit> cases = {
        {"no translation", [](json& r) { r.erase("translation"); }, true, ""},
        {"translation null", set("/translation", nullptr), true, ""},
        {"status with a capital", set("/translation/status", "Validated"), false,
         "État de traduction invalide"},
        {"version \"1\"", set("/translation/version", "1"), false, "État de traduction invalide"},
        {"translation a list", set("/translation", json::array()), false,
         "État de traduction invalide"},
        {"no source", [](json& r) { r["translation"].erase("source"); }, false,
         "Format de traduction invalide"},
        {"target of kind fields",
         set("/translation/target", {{"kind", "fields"}, {"rows", json::array()}}), false,
         "Format de traduction invalide"},
        {"source checked before target",
         [](json& r) {
             // Both documents are malformed; the message about the text belongs to the source, so
             // the source is read first.
             r["translation"]["source"]["text"] = 1;
             r["translation"]["target"] = nullptr;
         },
         false, "Texte de traduction invalide"},
        {"in review, target with fewer texts",
         [&](json& r) {
             review(r);
             // Six texts from two items, against the three of the single item below. The review is
             // open, yet a target with fewer texts is refused even when saving.
             r["translation"]["source"] = translated_meds_sheet()["translation"]["source"];
             r["translation"]["target"]["kind"] = "meds";
             r["translation"]["target"]["items"] = {{{"name", "A"}, {"pos", ""}, {"dur", ""}}};
         },
         false, incomplete},
        {"medication list against a text",
         [](json& r) {
             r["translation"]["source"] =
                 meds_doc(json::array({{{"name", "A"}, {"pos", ""}, {"dur", ""}}}));
         },
         false, incomplete},
        {"192,000 bytes", at_byte_limit, false, ""},
        {"192,001 bytes, still 16,000 characters a text",
         [&](json& r) {
             at_byte_limit(r);
             // The accented letter brings the text to 16,000 characters but 16,001 bytes. No text
             // breaks its own limit, so the refusal shows that the total is counted in bytes.
             r["translation"]["target"]["items"][0]["dur"] = std::string(15999, 'c') + "é";
         },
         false, incomplete},
        {"preserve not a list", set("/translation/preserve", "Doliprane"), false,
         "Termes protégés invalides"},
        {"preserve null", set("/translation/preserve", nullptr), false,
         "Termes protégés invalides"},
        {"100 terms", set("/translation/preserve", terms100), false, ""},
        {"101 terms",
         [&](json& r) {
             r["translation"]["preserve"] = terms100;
             r["translation"]["preserve"].push_back("x");
         },
         false, "Termes protégés invalides"},
        {"term of 200", set("/translation/preserve", {repeat("é", 200)}), false, ""},
        {"term of 201", set("/translation/preserve", {repeat("é", 201)}), false,
         "Terme protégé trop long"},
        {"term of 16,001", set("/translation/preserve", {std::string(16001, 'a')}), false,
         "Texte de traduction invalide"},
        {"term a number", set("/translation/preserve", {"ok", 7}), false,
         "Texte de traduction invalide"},
        {"empty term", set("/translation/preserve", {""}), true, ""},
        {"no preserve", [](json& r) { r["translation"].erase("preserve"); }, true, ""},
        {"in review", review, false, ""},
        {"in review", review, true, "Relisez et validez la traduction avant d'imprimer."},
        {"in review, body changed",
         [&](json& r) {
             review(r);
             // Differs from the target on purpose. Body and target are compared only once the
             // translation is validated, so an open review can be saved while the sheet is being
             // edited.
             r["body"] = "autre texte";
         },
         false, ""},
        {"validated without validatedAt", [](json& r) { r["translation"].erase("validatedAt"); },
         false, "Date de validation manquante"},
        {"validatedAt null", set("/translation/validatedAt", nullptr), false,
         "Date de validation manquante"},
        {"validatedAt not a date-time", set("/translation/validatedAt", "hier"), true,
         "Date de validation manquante"},
        {"engine is not checked", set("/translation/engine", 42), true, ""},
    };
    run_review_cases(cases, translated_sheet, check_translation_review);
}

TEST(CheckTranslationReview, ValidatedContent) {
    const std::string numbers =
        "Les nombres ou unités diffèrent. Corrigez la traduction avant de la valider.";
    const std::string changed =
        "L'ordonnance a changé depuis la validation. Relisez la traduction.";
    const std::string term = "Un terme protégé a été modifié. Vérifiez la traduction.";
    // Source and target texts of the plain-text sheet; the body follows the target.
    auto texts = [](std::string source, std::string target) {
        // Copies both texts into the edit, because the parameters no longer exist when the row
        // runs.
        return [source, target](json& r) {
            r["translation"]["source"]["text"] = source;
            r["translation"]["target"]["text"] = target;
            r["body"] = target;
        };
    };
    // Numbers and units must agree after digits and decimal signs are normalised: 2,5 ml matches
    // 2.5 ml but not 25 ml, and a unit written in Arabic counts as lost. A blank target is
    // reported as an empty part, not as a missing number, so that test comes first. Two blank
    // sides match each other.
    const std::vector<PrintEdit> text_cases = {
        {"validated", [](json&) {}, true, ""},
        {"Arabic-Indic seven for 7", texts("7 jours", "٧ أيام"), true, ""},
        {"8 for 7", texts("1 cp matin et soir pendant 7 jours", "1 قرص صباحا ومساء لمدة 8 أيام"),
         false, numbers},
        {"2,5 ml as 2.5 ml", texts("2,5 ml", "2.5 ml"), true, ""},
        {"2,5 ml as 25 ml", texts("2,5 ml", "25 ml"), true, numbers},
        {"unit written in Arabic", texts("500 mg", "500 ملغ"), true, numbers},
        {"empty part", texts("1 cp", " \n"), false, "Une partie de la traduction est vide."},
        {"both parts blank", texts(" ", ""), true, ""},
        {"medication name translated in a text document",
         texts("Amoxicilline 500 mg", "أموكسيسيلين 500 mg"), true, ""},
        {"term count differs",
         [&](json& r) {
             // The source has the term twice, the second time without its capital, and the target
             // once. The numbers agree on both sides, so the term count alone causes the refusal.
             texts("Doliprane 1 g, doliprane si fièvre", "Doliprane 1 g عند الحمى")(r);
             r["translation"]["preserve"] = {"Doliprane"};
         },
         false, term},
        {"term counted regardless of case",
         [&](json& r) {
             texts("DOLIPRANE 1 g", "doliprane 1 g")(r);
             r["translation"]["preserve"] = {"Doliprane"};
         },
         true, ""},
        {"term counted without overlaps",
         [&](json& r) {
             // Counted without overlaps, aaa holds the term once, like aa. With overlaps it would
             // be two against one and the row would be refused.
             texts("aaa 1", "aa 1")(r);
             r["translation"]["preserve"] = {"aa"};
         },
         true, ""},
        {"numbers checked before terms",
         [&](json& r) {
             // The number changed from 1 to 2 and the term is gone; the message about numbers must
             // win.
             texts("Doliprane 1 g", "2 g")(r);
             r["translation"]["preserve"] = {"Doliprane"};
         },
         false, numbers},
        {"body with surrounding blanks",
         [](json& r) { r["body"] = "\n  " + r["body"].get<std::string>() + "\u3000"; }, true, ""},
        {"body differs by one letter", [](json& r) { r["body"] = "1 قرص صباحا ومساء لمدة ٧ أيان"; },
         true, changed},
        {"body missing", [](json& r) { r.erase("body"); }, false, changed},
        {"body null", [](json& r) { r["body"] = nullptr; }, false, changed},
    };
    run_review_cases(text_cases, translated_sheet, check_translation_review);

    // One text of the validated target changed, and the sheet's list with it.
    auto retarget = [](int item, std::string key, std::string value) {
        // Captures by value, as the helper's arguments end before the row runs.
        return [=](json& r) {
            r["translation"]["target"]["items"][item][key] = value;
            // The sheet follows the altered target, so a refusal comes from comparing source with
            // target and not from a sheet that changed after validation.
            r["bodyMeds"] = r["translation"]["target"]["items"];
        };
    };
    // A medication name must be identical in source and target, down to a trailing blank. The
    // sheet's list is compared with the target by content: a changed text, a missing item or an
    // extra key each count as a change.
    const std::vector<PrintEdit> meds_cases = {
        {"validated", [](json&) {}, true, ""},
        {"medication name in Arabic letters", retarget(0, "name", "أموكسيسيلين 500 mg"), false,
         "Le nom du médicament doit être conservé."},
        {"second medication name with a trailing blank", retarget(1, "name", "Doliprane 1 g "),
         false, "Le nom du médicament doit être conservé."},
        {"posology lost a number", retarget(0, "pos", "كبسولة واحدة في اليوم"), false, numbers},
        {"duration left empty", retarget(0, "dur", ""), false,
         "Une partie de la traduction est vide."},
        {"bodyMeds in another key order",
         [](json& r) {
             // The same items with their members in another order. Objects are compared by key, so
             // this must still equal the target.
             r["bodyMeds"] = json::parse(R"([
                 {"dur": "7 أيام", "pos": "1 كبسولة 3 مرات في اليوم", "name": "Amoxicilline 500 mg"},
                 {"pos": "عند الحمى", "dur": "", "name": "Doliprane 1 g"}])");
         },
         true, ""},
        {"bodyMeds with a changed duration", [](json& r) { r["bodyMeds"][0]["dur"] = "8 أيام"; },
         true, changed},
        {"bodyMeds with one item less", [](json& r) { r["bodyMeds"].erase(1); }, true, changed},
        {"bodyMeds with an extra key", [](json& r) { r["bodyMeds"][1]["note"] = ""; }, true,
         changed},
        {"bodyMeds missing", [](json& r) { r.erase("bodyMeds"); }, true, changed},
        {"medication term lost", [](json& r) { r["translation"]["preserve"] = {"gélule"}; }, false,
         term},
    };
    run_review_cases(meds_cases, translated_meds_sheet, check_translation_review);
}

TEST(ValidatePrintSettings, ChecksNameThenTranslationThenPresentationAsForSaving) {
    auto sheet = [] {
        // Joins the two fixtures into one record that has a name review, a translation and a
        // presentation, all valid, so that each row can spoil them in turn.
        json r = translated_sheet();
        r["nom"] = named_sheet()["nom"];
        r["prenom"] = named_sheet()["prenom"];
        r["patientNameArabic"] = named_sheet()["patientNameArabic"];
        r["presentation"] = {{"version", 1}, {"language", "ar"}};
        return r;
    };
    const std::vector<Edit> cases = {
        {"all valid", [](json&) {}, ""},
        {"both reviews in review",
         [](json& r) {
             // Would be refused before printing. Passing here shows that the settings check
             // applies the rules for saving.
             r["patientNameArabic"]["status"] = "review";
             r["translation"]["status"] = "review";
         },
         ""},
        {"name first",
         [](json& r) {
             // All three parts are spoiled and the name must answer. The next row leaves the name
             // intact, and the translation answers in its turn.
             r["patientNameArabic"]["version"] = 2;
             r["translation"]["version"] = 2;
             r["presentation"] = nullptr;
         },
         "État de transcription du patient invalide"},
        {"translation next",
         [](json& r) {
             r["translation"]["version"] = 2;
             r["presentation"] = nullptr;
         },
         "État de traduction invalide"},
        {"presentation last", [](json& r) { r["presentation"] = nullptr; },
         "Format des paramètres d'ordonnance non reconnu"},
    };
    run_edits(cases, sheet(), validate_print_settings);
}

class ValidateTranslationCommand : public NativeTest {
  protected:
    // Opens the session directly on the state, without an account or a PIN. The acquired handle is
    // a temporary that ends with the statement, so it is gone before the command under test runs.
    void open_session() { state->acquire()->open_session(Key32{}); }
};

TEST_F(ValidateTranslationCommand, LockedSessionIsRefusedWithoutLookingAtTheRecord) {
    // The translation is malformed and would earn its own message if it were examined. Getting the
    // session error instead shows that the lock is tested first.
    auto r = call("validate_ordonnance_translation",
                  {{"record", {{"translation", "x"}}}, {"forPrint", true}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Non authentifié");
}

TEST_F(ValidateTranslationCommand, MissingForPrintIsTheShellsError) {
    // With the session open, the missing argument is the only thing left to refuse.
    open_session();
    auto r = call("validate_ordonnance_translation", {{"record", json::object()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "commande validate_ordonnance_translation : argument « forPrint » manquant");
}

TEST_F(ValidateTranslationCommand, RunsBothReviewsWithTheGivenFlag) {
    // Starts from a sheet valid for printing and reopens both reviews, so the flag alone decides
    // between the first two rows of the table.
    json both_in_review = translated_sheet();
    both_in_review["translation"]["status"] = "review";
    both_in_review["nom"] = named_sheet()["nom"];
    both_in_review["prenom"] = named_sheet()["prenom"];
    both_in_review["patientNameArabic"] = named_sheet()["patientNameArabic"];
    both_in_review["patientNameArabic"]["status"] = "review";
    json translation_in_review = both_in_review;
    // The name review is examined first and would hide the translation's message, so it is taken
    // out of this copy.
    translation_in_review.erase("patientNameArabic");
    // The presentation is not this command's concern.
    json bad_presentation = translated_sheet();
    // The settings check refuses a null presentation. The command must accept it, because it runs
    // only the two reviews.
    bad_presentation["presentation"] = nullptr;

    open_session();
    struct Case {
        std::string what;
        json record;
        bool for_print;
        json expected; // null: answered null; a text: the error
    };
    const std::vector<Case> cases = {
        {"name in review, saving", both_in_review, false, nullptr},
        {"name in review, printing", both_in_review, true,
         "Vérifiez et confirmez le nom du patient avant d'imprimer."},
        {"translation in review, printing", translation_in_review, true,
         "Relisez et validez la traduction avant d'imprimer."},
        {"validated translation, printing", translated_sheet(), true, nullptr},
        {"presentation not checked", bad_presentation, true, nullptr},
        {"record not an object", "abc", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call("validate_ordonnance_translation",
                      {{"record", c.record}, {"forPrint", c.for_print}});
        // A null expectation stands for success, and the command must then answer JSON null and
        // not just any value.
        if (c.expected.is_null()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(*r, json(nullptr));
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.expected.get<std::string>());
        }
    }
    // The lock was released on every path: another command still gets it.
    EXPECT_EQ(call("is_session_active"), json(true));
}
