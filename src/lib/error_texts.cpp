/*
 * Turns error numbers into French sentences with switch tables, after the original text has gone
 * to the standard error output. The two private tables answer nullptr for a code they lack, and
 * their callers then build a general text that carries the number. SQLite codes are looked up
 * twice, whole and then by their low byte, so an extended code without its own sentence still gets
 * that of its family. No state is shared, so the functions can be called in any order; fail() only
 * wraps a finished text as the error side of a std::expected.
 */
#include "error_texts.hpp"

#include <cerrno>
#include <cstdio>
#include <rapidjson/error/en.h>
#include <sqlite3.h>
#include <system_error>

namespace tnv {

// The text is copied into an owned string, so the caller may pass a view of something short-lived.
std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

std::unexpected<std::string> fail(std::string_view prefix, std::string_view detail) {
    std::string text;
    // Room for both parts is taken at once, so the two appends do not allocate again.
    text.reserve(prefix.size() + detail.size());
    text.append(prefix).append(detail);
    return std::unexpected(std::move(text));
}

namespace {

// The view need not end in a null byte, so its length is passed as the precision of %.*s; `source`
// must be an ordinary null-terminated string.
void log_original(const char* source, std::string_view original) {
    std::fprintf(stderr, "[tarnovelle] %s : %.*s\n", source, static_cast<int>(original.size()),
                 original.data());
}

// The pointers are string literals, valid for the whole run and never to be freed. Numbers that
// mean the same to the user, such as EACCES and EPERM, share one sentence.
const char* errno_french(int err) {
    switch (err) {
    case ENOENT:
        return "fichier ou dossier introuvable";
    case EACCES:
    case EPERM:
        return "accès refusé";
    case EEXIST:
        return "le fichier existe déjà";
    case ENOTDIR:
        return "un élément du chemin n'est pas un dossier";
    case EISDIR:
        return "le chemin désigne un dossier";
    case ENOTEMPTY:
        return "le dossier n'est pas vide";
    case ENOSPC:
        return "plus de place sur le disque";
    case EDQUOT:
        return "quota de disque dépassé";
    case EROFS:
        return "support en lecture seule";
    case ENAMETOOLONG:
        return "nom de fichier trop long";
    case ELOOP:
        return "trop de liens symboliques dans le chemin";
    case EIO:
        return "erreur d'entrée-sortie du disque";
    case EMFILE:
    case ENFILE:
        return "trop de fichiers ouverts";
    case EBUSY:
    case ETXTBSY:
        return "fichier ou périphérique occupé";
    case EFBIG:
        return "fichier trop volumineux";
    case EXDEV:
        return "déplacement impossible d'un disque à un autre";
    case ENOMEM:
        return "mémoire insuffisante";
    case EINVAL:
        return "argument invalide";
    case EAGAIN:
        return "ressource momentanément indisponible";
    case EINTR:
        return "opération interrompue";
    case ENXIO:
    case ENODEV:
        return "périphérique absent";
    case ETIMEDOUT:
        return "délai dépassé";
    case EPIPE:
        return "communication interrompue (tube fermé)";
    case EBADF:
        return "descripteur de fichier invalide";
    case ESTALE:
        return "fichier réseau devenu inaccessible";
    // nullptr rather than a general sentence: the caller still has the number and puts it in the
    // text.
    default:
        return nullptr;
    }
}

// An extended code keeps its primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, that
// is 19 + 8 * 256. The first switch must therefore see the code whole; once masked, the constraint
// kinds could no longer be told apart.
const char* sqlite_french(int code) {
    switch (code) {
    case SQLITE_CONSTRAINT_CHECK:
        return "enregistrement refusé par une règle de vérification de la base";
    case SQLITE_CONSTRAINT_NOTNULL:
        return "valeur obligatoire manquante dans la base";
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        return "identifiant déjà présent dans la base";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return "référence vers une donnée absente de la base";
    case SQLITE_CONSTRAINT_DATATYPE:
        return "type de donnée refusé par la base";
    default:
        break;
    }
    // Here only the family counts: SQLITE_IOERR_READ is 266, and 266 & 0xFF is 10, SQLITE_IOERR.
    switch (code & 0xFF) {
    // Reached by the plain code 19 and by the constraint kinds that the first switch does not
    // list.
    case SQLITE_CONSTRAINT:
        return "enregistrement refusé par une contrainte de la base";
    case SQLITE_MISMATCH:
        return "type de donnée incompatible avec la base";
    case SQLITE_BUSY:
        return "base de données occupée par un autre programme";
    case SQLITE_LOCKED:
        return "base de données verrouillée";
    case SQLITE_NOMEM:
        return "mémoire insuffisante";
    case SQLITE_READONLY:
        return "base de données en lecture seule";
    case SQLITE_INTERRUPT:
        return "opération sur la base interrompue";
    case SQLITE_IOERR:
        return "erreur d'entrée-sortie sur le fichier de la base";
    case SQLITE_CORRUPT:
        return "fichier de base de données endommagé";
    case SQLITE_FULL:
        return "disque plein : la base de données ne peut pas grandir";
    case SQLITE_CANTOPEN:
        return "impossible d'ouvrir le fichier de la base de données";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "accès refusé à la base de données";
    case SQLITE_NOTADB:
        return "le fichier n'est pas une base de données";
    case SQLITE_TOOBIG:
        return "donnée trop volumineuse pour la base";
    case SQLITE_SCHEMA:
        return "structure de la base modifiée pendant l'opération";
    case SQLITE_RANGE:
        return "paramètre de requête hors limites";
    case SQLITE_MISUSE:
        return "utilisation incorrecte de la base de données";
    case SQLITE_PROTOCOL:
        return "verrouillage de la base impossible";
    case SQLITE_NOLFS:
        return "fichier trop grand pour ce système";
    case SQLITE_FORMAT:
    case SQLITE_EMPTY:
    case SQLITE_NOTFOUND:
    case SQLITE_INTERNAL:
        return "erreur interne de la base de données";
    // SQLITE_ERROR has no case above because sqlite_error_text answers it before asking this
    // table.
    default:
        return nullptr;
    }
}

} // namespace

// Logs first, so the system's own wording is kept even when the number has a French sentence. A
// number outside the table, say 9999, gives "erreur système 9999".
std::string system_error_text(int err) {
    log_original("système", std::generic_category().message(err));
    if (const char* text = errno_french(err)) return text;
    return "erreur système " + std::to_string(err);
}

std::string system_error_text(const std::error_code& ec) {
    // Both categories are taken to carry errno values and go through the same table.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return system_error_text(ec.value());
    // In another category the same number means something else, so the errno table must not be
    // asked. Nothing is logged here: the original text is itself the answer.
    return ec.message();
}

// The order of the tests matters. A trigger's refusal is 1811, whose low byte is 19, so a later
// test would lose it to the general constraint sentence. The caller has to pass the extended code:
// a bare 19 cannot be recognised as a trigger's refusal.
std::string sqlite_error_text(int code, std::string_view original) {
    log_original("SQLite", original);
    // A trigger's refusal carries the text its author wrote in RAISE, not one of SQLite's.
    if (code == SQLITE_CONSTRAINT_TRIGGER) return std::string(original);
    // The object's name is what follows the English prefix: "no such table: agenda" loses its
    // first 15 characters and becomes "table absente de la base : agenda".
    if ((code & 0xFF) == SQLITE_ERROR) {
        // The statements are ours: what goes wrong there is a database without our tables.
        for (auto [prefix, french] :
             {std::pair{"no such table: ", "table absente de la base : "},
              std::pair{"no such column: ", "colonne absente de la base : "}})
            if (original.starts_with(prefix))
                return french + std::string(original.substr(std::string_view(prefix).size()));
        // Other messages of this family, such as syntax errors, stay in the log alone.
        return "erreur de la base de données";
    }
    if (const char* text = sqlite_french(code)) return text;
    // The code is printed unmasked, so its extended part can still be read from the user's
    // message.
    return "erreur de la base de données (code " + std::to_string(code) + ")";
}

// Call it only after a failed parse: a code of no error would also end in the default sentence.
std::string json_parse_error_text(int rapidjson_code) {
    const auto code = static_cast<rapidjson::ParseErrorCode>(rapidjson_code);
    log_original("JSON", rapidjson::GetParseError_En(code));
    switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
        return "le fichier est vide";
    case rapidjson::kParseErrorDocumentRootNotSingular:
        return "le fichier contient plus d'une valeur";
    case rapidjson::kParseErrorValueInvalid:
        return "valeur invalide";
    case rapidjson::kParseErrorObjectMissName:
        return "nom de membre attendu dans un objet";
    case rapidjson::kParseErrorObjectMissColon:
        return "deux-points attendus après le nom d'un membre";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        return "virgule ou accolade fermante attendue après un membre d'objet";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        return "virgule ou crochet fermant attendu après un élément de tableau";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        return "séquence \\u invalide dans une chaîne";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        return "paire de substitution invalide dans une chaîne";
    case rapidjson::kParseErrorStringEscapeInvalid:
        return "séquence d'échappement invalide dans une chaîne";
    case rapidjson::kParseErrorStringMissQuotationMark:
        return "guillemet fermant manquant dans une chaîne";
    case rapidjson::kParseErrorStringInvalidEncoding:
        return "encodage invalide dans une chaîne";
    case rapidjson::kParseErrorNumberTooBig:
        return "nombre trop grand";
    case rapidjson::kParseErrorNumberMissFraction:
        return "chiffres attendus après la virgule";
    case rapidjson::kParseErrorNumberMissExponent:
        return "chiffres attendus dans l'exposant";
    // RapidJSON reports this when a handler asked the reader to stop, not when the text is
    // malformed.
    case rapidjson::kParseErrorTermination:
        return "lecture interrompue";
    default:
        return "erreur de syntaxe";
    }
}

std::string json_exception_text(const nlohmann::json::exception& e) {
    // Identifiers of the library's exceptions: 1xx parse errors, 316 a text that is not UTF-8.
    // A parse error's text quotes what it read last, which may be a patient's data.
    if (e.id >= 100 && e.id < 200) {
        // Only the identifier is logged, in place of e.what().
        log_original("JSON", "parse_error " + std::to_string(e.id));
        return "syntaxe JSON invalide";
    }
    log_original("JSON", e.what());
    // The writer throws 316 when a string holds invalid UTF-8 and its strict error handler is in
    // use.
    if (e.id == 316) return "texte non UTF-8 dans une valeur JSON";
    return "valeur JSON inattendue";
}

} // namespace tnv
