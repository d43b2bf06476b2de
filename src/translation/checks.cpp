// Checks of the two reviews a sheet printed in Arabic carries: the confirmed Arabic spelling of
// the patient's name and the reviewed translation of the prescription text.
#include "../lib/check_text.hpp"
#include "../lib/commands/prescriptions.hpp"
#include "../lib/error_texts.hpp"

#include <algorithm>
#include <array>

namespace tnv {

using nlohmann::json;

namespace {

// Decides whether the Arabic name review and the translation review stored in a record are well
// formed and still agree with that record. Both checks read the JSON through member(), which turns
// anything missing into null, and return the first failure as a French message. A review whose
// status is "review" has only its shape checked and cannot be printed; a validated one is also
// compared, source with target and target with the record. Numbers and units are compared through
// normalize_digits() and protected_tokens(), so 2,5 and ٢٫٥ count as the same number.
constexpr std::size_t kNameLimit = 500;
constexpr std::size_t kTextLimit = 16000;
constexpr std::size_t kMaxItems = 80;
// Bytes, unlike the name, text and term limits, which count code points. The sum covers source and
// target together, so a text of 16000 two-byte Arabic letters already uses 32000 on one side.
constexpr std::size_t kMaxTotalBytes = 192000;
constexpr std::size_t kMaxTerms = 100;
constexpr std::size_t kTermLimit = 200;

// Entries must be lower case because the word is lowered before the lookup. The token keeps the
// spelling found, so mcg and µg do not match each other. The array size has to grow with the list.
constexpr std::array<std::string_view, 17> kUnits = {"%",   "g",  "l",  "mg",   "kg",  "ml",
                                                     "cl",  "dl", "ui", "iu",   "cm",  "mm",
                                                     "mcg", "µg", "μg", "mmol", "mmhg"};

// The value of `key` in `v`, or null when `v` is not an object or lacks it.
const json& member(const json& v, std::string_view key) {
    // Static because the function returns a reference. A missing key and an explicit null look the
    // same to callers, which lets them chain lookups without testing each level. A found value is
    // a reference into `v`, so `v` must outlive it.
    static const json null_value;
    if (!v.is_object()) return null_value;
    auto it = v.find(key);
    return it == v.end() ? null_value : *it;
}

bool is_text_within(const json& v, std::size_t limit) {
    // The type test comes first because get_ref throws on a value that is not a string. An empty
    // string passes.
    return v.is_string() && text::code_points(v.get_ref<const std::string&>()) <= limit;
}

// `version` the integer 1 and `status` exactly "validated" or "review".
bool is_review_header(const json& review) {
    const json& version = member(review, "version");
    const json& status = member(review, "status");
    // A version written as 1.0 is a float and is refused.
    return version.is_number_integer() && version.get<std::int64_t>() == 1 &&
           (status == "validated" || status == "review");
}

bool is_date_time_text(const json& v) {
    return v.is_string() && is_rfc3339_date_time(v.get_ref<const std::string&>());
}

// Also called with a raw char: a byte above 0x7F falls outside the range whether char is signed or
// not.
bool is_ascii_digit(std::int32_t c) {
    return c >= '0' && c <= '9';
}

// Reads `width` digits at `pos` as a number; false when any is not a digit.
bool read_digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
    // Keeps s[i] in bounds. After a false return `out` may hold a partial number, such as 12 for
    // "12x4", so it must not be used.
    if (pos + width > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year and 1900 is not. `month` must already be within 1 to 12, since it
    // indexes the table.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Non-overlapping occurrences of a non-empty `term` in `haystack`.
std::size_t count_occurrences(std::string_view haystack, std::string_view term) {
    std::size_t n = 0;
    // Each search resumes after the whole match, so "aa" occurs twice in "aaaa", not three times.
    // An empty term would match at the same place forever, which is why callers must skip it.
    for (auto pos = haystack.find(term); pos != std::string_view::npos;
         pos = haystack.find(term, pos + term.size()))
        ++n;
    return n;
}

std::string join_lower(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator stops a term from matching across the end of one text and the start of the
        // next, unless the term itself holds a line break.
        if (i > 0) joined += '\n';
        joined += texts[i];
    }
    return text::to_lower(joined);
}

} // namespace

bool is_rfc3339_date_time(std::string_view s) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Twenty characters is the shortest form, as in 2024-05-01T09:30:00Z. This test also keeps
    // every fixed index up to s[19] in range.
    if (s.size() < 20 || !read_digits(s, 0, 4, year) || s[4] != '-' ||
        !read_digits(s, 5, 2, month) || s[7] != '-' || !read_digits(s, 8, 2, day))
        return false;
    // The month range is tested before days_in_month() is called, because that function indexes
    // its table with month - 1.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    if (!read_digits(s, 11, 2, hour) || s[13] != ':' || !read_digits(s, 14, 2, minute) ||
        s[16] != ':' || !read_digits(s, 17, 2, second))
        return false;
    // 60 is the leap second the format allows.
    if (hour > 23 || minute > 59 || second > 60) return false;
    std::size_t pos = 19;
    if (s[pos] == '.') {
        const std::size_t first = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
            ++pos;
        // A point needs at least one digit after it.
        if (pos == first) return false;
    }
    // Reached when a fraction ends the text, as in 09:30:00.5: the zone is mandatory.
    if (pos == s.size()) return false;
    if (s[pos] == 'Z') return pos + 1 == s.size();
    if (s[pos] != '+' && s[pos] != '-') return false;
    int off_hour = 0, off_minute = 0;
    // A numeric offset is exactly six characters, such as +01:00. Testing the length first keeps
    // s[pos + 3] in range and refuses trailing text.
    if (s.size() != pos + 6 || !read_digits(s, pos + 1, 2, off_hour) || s[pos + 3] != ':' ||
        !read_digits(s, pos + 4, 2, off_minute))
        return false;
    return off_hour <= 23 && off_minute <= 59;
}

// Rewrites Arabic-Indic and Persian digits as ASCII and turns both the comma and U+066B into a
// full stop; other bytes are copied unchanged.
std::string normalize_digits(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // The digits and U+066B are two-byte sequences D9 xx / DB xx; a lead byte never occurs
    // inside another sequence, so matching bytes is matching characters.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Zero at the end of the text matches none of the ranges below, so a lone lead byte is
        // copied as it is.
        const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0u;
        if (b == ',') {
            out += '.';
        } else if (b == 0xD9 && next >= 0xA0 && next <= 0xA9) { // U+0660..U+0669
            // D9 A3, for example, gives 0xA3 - 0xA0 = 3 and so the character 3. The extra
            // increment then skips the second byte.
            out += static_cast<char>('0' + (next - 0xA0));
            ++i;
        } else if (b == 0xD9 && next == 0xAB) { // U+066B
            out += '.';
            ++i;
        } else if (b == 0xDB && next >= 0xB0 && next <= 0xB9) { // U+06F0..U+06F9
            out += static_cast<char>('0' + (next - 0xB0));
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Lists the numbers of a text in order, each followed by its unit when a known one comes next:
// "Prendre 2,5 MG pendant 10 jours" gives n:2.5, u:mg, n:10. Callers compare whole lists, so order
// and repetition count. Numbers are compared as text: 2.0 differs from 2.
std::vector<std::string> protected_tokens(std::string_view original) {
    const std::string s = normalize_digits(original);
    const std::string_view v = s;
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < v.size()) {
        if (!is_ascii_digit(static_cast<unsigned char>(v[i]))) {
            text::next_code_point(v, i);
            continue;
        }
        // A full stop belongs to the number only when a digit follows it.
        const std::size_t start = i;
        // "1.5.2" stays one token, while the final stop of "2." is left out.
        while (i < v.size() && (is_ascii_digit(v[i]) ||
                                (v[i] == '.' && i + 1 < v.size() && is_ascii_digit(v[i + 1]))))
            ++i;
        tokens.push_back("n:" + std::string(v.substr(start, i - start)));
        const std::size_t after_number = i;
        std::size_t j = i;
        // `k` runs one code point ahead and `j` follows only when that code point is accepted, so
        // `j` ends on the first character that is not white space.
        for (std::size_t k = j; k < v.size() && text::is_white_space(text::next_code_point(v, k));)
            j = k;
        const std::size_t word_start = j;
        // The whole run of letters is taken, so "10 gouttes" is not read as 10 g. In "5 mg/ml" the
        // run stops at the slash and only mg is kept.
        for (std::size_t k = j; k < v.size();) {
            const std::int32_t c = text::next_code_point(v, k);
            if (c != '%' && !text::is_alphabetic(c)) break;
            j = k;
        }
        const std::string unit = text::to_lower(v.substr(word_start, j - word_start));
        if (!unit.empty() && std::find(kUnits.begin(), kUnits.end(), unit) != kUnits.end()) {
            tokens.push_back("u:" + unit);
            i = j;
        } else {
            i = after_number;
        }
    }
    return tokens;
}

// Flattens a document into a list of texts: one for kind "text", three per item for kind "meds".
// Text i of a medication list therefore belongs to item i / 3.
std::expected<std::vector<std::string>, std::string> translation_texts(const json& doc) {
    const json& kind = member(doc, "kind");
    if (kind == "text") {
        const json& t = member(doc, "text");
        if (!is_text_within(t, kTextLimit)) return std::unexpected("Texte de traduction invalide");
        return std::vector<std::string>{t.get<std::string>()};
    }
    if (kind != "meds") return std::unexpected("Format de traduction invalide");
    const json& items = member(doc, "items");
    if (!items.is_array() || items.empty() || items.size() > kMaxItems)
        return std::unexpected("Liste de traduction invalide");
    std::vector<std::string> texts;
    texts.reserve(items.size() * 3);
    for (const json& item : items) {
        // This order is relied on by check_translation_review(), which expects the name at every
        // index divisible by three. An item that is not an object yields null here and is refused.
        for (std::string_view key : {"name", "pos", "dur"}) {
            const json& t = member(item, key);
            if (!is_text_within(t, kTextLimit))
                return std::unexpected("Texte de traduction invalide");
            texts.push_back(t.get<std::string>());
        }
    }
    return texts;
}

Check check_patient_arabic_name(const json& record, bool forPrint) {
    const json& review = member(record, "patientNameArabic");
    // A record without this review passes, for printing too.
    if (review.is_null()) return {};
    if (!is_review_header(review)) return fail("État de transcription du patient invalide");
    const bool validated = member(review, "status") == "validated";
    if (forPrint && !validated)
        return fail("Vérifiez et confirmez le nom du patient avant d'imprimer.");
    if (validated && !is_date_time_text(member(review, "confirmedAt")))
        return fail("Confirmation du nom du patient manquante");
    for (std::string_view key : {"nom", "prenom"}) {
        const json& source = member(member(review, "source"), key);
        if (!is_text_within(source, kNameLimit)) return fail("Nom d'origine du patient invalide");
        const json& target = member(member(review, "target"), key);
        if (!is_text_within(target, kNameLimit)) return fail("Nom arabe du patient invalide");
        // Until the name is confirmed, source and target may still disagree.
        if (!validated) continue;
        const auto& source_name = source.get_ref<const std::string&>();
        const auto& target_name = target.get_ref<const std::string&>();
        const json& own = member(record, key);
        // The record's own name must equal the reviewed Arabic target, apart from outer white
        // space. The is_string() test has to stay ahead of get_ref.
        const bool changed =
            (!text::is_blank(source_name) && text::is_blank(target_name)) || !own.is_string() ||
            text::trim(own.get_ref<const std::string&>()) != text::trim(target_name) ||
            protected_tokens(source_name) != protected_tokens(target_name);
        if (changed)
            return fail("Le nom du patient a changé. Vérifiez et confirmez son orthographe.");
    }
    return {};
}

Check check_translation_review(const json& record, bool forPrint) {
    const json& review = member(record, "translation");
    if (review.is_null()) return {};
    if (!is_review_header(review)) return fail("État de traduction invalide");

    const json& source_doc = member(review, "source");
    const json& target_doc = member(review, "target");
    auto source = translation_texts(source_doc);
    if (!source) return fail(source.error());
    auto target = translation_texts(target_doc);
    if (!target) return fail(target.error());
    std::size_t total_bytes = 0;
    for (const auto& t : *source)
        total_bytes += t.size();
    for (const auto& t : *target)
        total_bytes += t.size();
    const json& kind = member(target_doc, "kind");
    // Equal counts let the loop below pair the texts by index: two medications against three would
    // be 6 texts against 9.
    if (source->size() != target->size() || member(source_doc, "kind") != kind ||
        total_bytes > kMaxTotalBytes)
        return fail("Traduction incomplète");

    const json& preserve = member(review, "preserve");
    // member() cannot tell an absent key from an explicit null. Absence is allowed, whereas null
    // is refused as not being an array.
    const bool has_preserve = review.contains("preserve");
    if (has_preserve) {
        if (!preserve.is_array() || preserve.size() > kMaxTerms)
            return fail("Termes protégés invalides");
        for (const json& term : preserve) {
            if (!is_text_within(term, kTextLimit)) return fail("Texte de traduction invalide");
            if (!is_text_within(term, kTermLimit)) return fail("Terme protégé trop long");
        }
    }

    // The header check admits two statuses, so everything after this block applies to a validated
    // review.
    if (member(review, "status") == "review") {
        if (forPrint) return fail("Relisez et validez la traduction avant d'imprimer.");
        return {};
    }
    if (!is_date_time_text(member(review, "validatedAt")))
        return fail("Date de validation manquante");

    const bool meds = kind == "meds";
    for (std::size_t i = 0; i < source->size(); ++i) {
        const std::string& from = (*source)[i];
        const std::string& to = (*target)[i];
        if (!text::is_blank(from) && text::is_blank(to))
            return fail("Une partie de la traduction est vide.");
        // Every third text of a medication list is a medication name, kept byte for byte.
        if (meds && i % 3 == 0 && from != to)
            return fail("Le nom du médicament doit être conservé.");
        if (protected_tokens(from) != protected_tokens(to))
            return fail(
                "Les nombres ou unités diffèrent. Corrigez la traduction avant de la valider.");
    }

    if (has_preserve) {
        const std::string joined_source = join_lower(*source);
        const std::string joined_target = join_lower(*target);
        for (const json& term : preserve) {
            const auto& t = term.get_ref<const std::string&>();
            if (t.empty()) continue;
            const std::string lower = text::to_lower(t);
            // Counted without regard to case and over all texts together, so a term may move from
            // one text to another but not appear more or less often.
            if (count_occurrences(joined_source, lower) != count_occurrences(joined_target, lower))
                return fail("Un terme protégé a été modifié. Vérifiez la traduction.");
        }
    }

    const json& body_text = member(record, "body");
    // Medication lists are compared as whole JSON arrays, so a change in any field of an item
    // counts, not just in the three translated ones. Free text is compared after trimming.
    const bool still_matches =
        meds ? member(record, "bodyMeds") == member(target_doc, "items")
             : body_text.is_string() &&
                   text::trim(body_text.get_ref<const std::string&>()) == text::trim((*target)[0]);
    if (!still_matches)
        return fail("L'ordonnance a changé depuis la validation. Relisez la traduction.");
    return {};
}

} // namespace tnv
