#include "dispatcher.hpp"

#include "commands.hpp"
#include "secret.hpp"

#include <future>

namespace tnv {

void AppHandle::grant_save_path(const std::filesystem::path& p) {
    std::lock_guard lk(m_);
    granted_.insert(p.lexically_normal());
}

bool AppHandle::save_path_granted(const std::filesystem::path& p) {
    std::lock_guard lk(m_);
    return granted_.contains(p.lexically_normal());
}

const std::vector<CommandSpec>& command_table() {
    using enum ArgType;
    constexpr bool Secret = true;
    static const std::vector<CommandSpec> table = {
        {"check_account_exists", {}},
        {"create_account", {{"password", Text, Secret}}},
        {"verify_password", {{"password", Text, Secret}}},
        {"reset_pin_with_recovery", {{"recoveryCode", Text, Secret}, {"newPin", Text, Secret}}},
        {"change_password", {{"oldPassword", Text, Secret}, {"newPassword", Text, Secret}}},
        {"lock_session", {}},
        {"is_session_active", {}},
        {"get_setting", {{"keyName", Text}}},
        {"save_setting", {{"keyName", Text}, {"value", Json}}},
        {"log_audit_action", {{"action", Text}, {"entityId", OptText}, {"userId", OptText}}},
        {"get_all_patients", {}},
        {"save_patient_data", {{"patient", Json}}},
        {"delete_patient", {{"id", Text}}},
        {"get_all_consultations", {}},
        {"save_consultation", {{"consult", Json}}},
        {"delete_consultation", {{"id", Text}}},
        {"get_all_prescriptions", {}},
        {"save_prescription", {{"prescription", Json}}},
        {"delete_prescription", {{"id", Text}}},
        {"get_all_appointments", {}},
        {"save_appointment", {{"appointment", Json}}},
        {"delete_appointment", {{"id", Text}}},
        {"translate_ordonnance_local", {{"request", Request}}},
        {"validate_ordonnance_translation", {{"record", Json}, {"forPrint", Flag}}},
        {"export_json_with_dialog", {{"passphrase", OptText, Secret}}},
        {"import_json_with_dialog", {{"passphrase", OptText, Secret}}},
        {"export_local_backup", {{"path", Text}}},
        {"import_local_backup", {{"path", Text}}},
        {"save_pdf_bytes", {{"path", Text}, {"bytes", Bytes}}},
    };
    return table;
}

namespace {

std::string arg_error(const CommandSpec& spec, std::string_view key, std::string_view reason) {
    return "commande " + std::string(spec.name) + " : argument « " + std::string(key) + " » " +
           std::string(reason);
}

// The translation request: an object {texts, preserve} or the list [texts, preserve].
std::optional<std::string> request_problem(const json& v) {
    const json* texts = nullptr;
    const json* preserve = nullptr;
    if (v.is_object()) {
        auto t = v.find("texts");
        if (t == v.end()) return "invalide : clé « texts » manquante";
        texts = &*t;
        if (auto p = v.find("preserve"); p != v.end() && !p->is_null()) preserve = &*p;
    } else if (v.is_array() && v.size() == 2) {
        texts = &v[0];
        if (!v[1].is_null()) preserve = &v[1];
    } else {
        return "invalide : objet { texts, preserve } attendu";
    }
    auto all_strings = [](const json& a) {
        if (!a.is_array()) return false;
        for (const auto& e : a)
            if (!e.is_string()) return false;
        return true;
    };
    if (!all_strings(*texts)) return "invalide : « texts » doit être une liste de textes";
    if (preserve != nullptr && !all_strings(*preserve))
        return "invalide : « preserve » doit être une liste de textes";
    return std::nullopt;
}

// The request in its object form, `preserve` always present.
json normalize_request(const json& v) {
    json out = json::object();
    if (v.is_object()) {
        out["texts"] = v["texts"];
        auto p = v.find("preserve");
        out["preserve"] = (p == v.end() || p->is_null()) ? json::array() : *p;
    } else {
        out["texts"] = v[0];
        out["preserve"] = v[1].is_null() ? json::array() : v[1];
    }
    return out;
}

} // namespace

std::expected<Args, std::string> read_args(const CommandSpec& spec, const json& call_args) {
    json out = json::object();
    const bool is_obj = call_args.is_object();
    for (const auto& a : spec.args) {
        const std::string key(a.key);
        const json* v = nullptr;
        if (is_obj) {
            if (auto it = call_args.find(key); it != call_args.end()) v = &*it;
        }
        if (a.type == ArgType::OptText) {
            if (v == nullptr || v->is_null()) continue;
            if (!v->is_string()) return std::unexpected(arg_error(spec, a.key, "invalide : texte attendu"));
            out[key] = *v;
            continue;
        }
        if (v == nullptr) return std::unexpected(arg_error(spec, a.key, "manquant"));
        switch (a.type) {
        case ArgType::Text:
            if (!v->is_string()) return std::unexpected(arg_error(spec, a.key, "invalide : texte attendu"));
            break;
        case ArgType::Flag:
            if (!v->is_boolean())
                return std::unexpected(arg_error(spec, a.key, "invalide : booléen attendu"));
            break;
        case ArgType::Bytes: {
            if (!v->is_array())
                return std::unexpected(arg_error(spec, a.key, "invalide : liste d'octets attendue"));
            for (const auto& e : *v) {
                const bool ok = (e.is_number_unsigned() && e.get<std::uint64_t>() <= 255) ||
                                (e.is_number_integer() && e.get<std::int64_t>() >= 0 &&
                                 e.get<std::int64_t>() <= 255);
                if (!ok)
                    return std::unexpected(
                        arg_error(spec, a.key, "invalide : octet hors de 0 à 255 ou non entier"));
            }
            break;
        }
        case ArgType::Request:
            if (auto p = request_problem(*v)) return std::unexpected(arg_error(spec, a.key, *p));
            out[key] = normalize_request(*v);
            continue;
        case ArgType::Json:
        case ArgType::OptText:
            break;
        }
        out[key] = *v;
    }
    return Args(std::move(out));
}

const std::string& Args::text(std::string_view key) const {
    return v_.find(key)->get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    auto it = v_.find(key);
    if (it == v_.end()) return std::nullopt;
    return it->get<std::string>();
}

std::string_view Args::opt_text_view(std::string_view key) const {
    auto it = v_.find(key);
    if (it == v_.end()) return {};
    return it->get_ref<const std::string&>();
}

void Args::wipe_secrets(const CommandSpec& spec) { wipe_secret_args(spec, v_); }

void wipe_secret_args(const CommandSpec& spec, json& args) {
    if (!args.is_object()) return;
    for (const auto& a : spec.args) {
        if (!a.secret) continue;
        auto it = args.find(a.key);
        if (it == args.end() || !it->is_string()) continue;
        auto& text = it->get_ref<std::string&>();
        wipe(text.data(), text.capacity());
    }
}

const json& Args::value(std::string_view key) const { return *v_.find(key); }

bool Args::flag(std::string_view key) const { return v_.find(key)->get<bool>(); }

std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
    const json& a = *v_.find(key);
    std::vector<std::uint8_t> out;
    out.reserve(a.size());
    for (const auto& e : a) out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
    return out;
}

std::string unknown_command_error(std::string_view name) {
    return "commande inconnue : " + std::string(name);
}

std::string answer_text(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string answer_text_of(Answer&& a) {
    if (auto* t = std::get_if<JsonText>(&a)) return std::move(t->text);
    return answer_text(std::get<json>(a));
}

TaskPool::TaskPool(unsigned workers) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lk(m_);
        q_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void TaskPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lk(m_);
            cv_.wait(lk, [&] { return stop_ || !q_.empty(); });
            if (q_.empty()) return;
            task = std::move(q_.front());
            q_.pop_front();
        }
        task();
    }
}

Dispatcher::Dispatcher(StateLock& state, AppHandle& app, unsigned workers)
    : state_(state), app_(app), pool_(workers) {
    add_session_commands(bodies_);
    add_account_commands(bodies_);
    add_settings_commands(bodies_);
    add_unlock_commands(bodies_);
    add_audit_commands(bodies_);
    add_records_commands(bodies_);
    add_prescription_commands(bodies_);
    add_exchange_commands(bodies_);
    add_backup_commands(bodies_);
    add_translation_commands(bodies_);
    for (const auto& s : command_table()) specs_.emplace(std::string(s.name), &s);
}

bool Dispatcher::invoke_handler(std::string name, json args, Resolver resolve) {
    auto spec = specs_.find(name);
    auto body = bodies_.find(name);
    if (spec == specs_.end() || body == bodies_.end()) return false;
    pool_.post([this, spec = spec->second, body = &body->second, args = std::move(args),
                resolve = std::move(resolve)]() mutable {
        auto a = read_args(*spec, args);
        if (!a) {
            wipe_secret_args(*spec, args);
            resolve(false, answer_text(json(a.error())));
            return;
        }
        Context ctx{state_, app_};
        BodyResult r;
        try {
            r = (*body)(ctx, *a);
        } catch (const std::exception& e) {
            // Nothing may escape a command; an unexpected failure still answers a text.
            r = std::unexpected(std::string("erreur interne : ") + e.what());
        }
        // Both the page's arguments and their checked copy are freed with the task.
        wipe_secret_args(*spec, args);
        a->wipe_secrets(*spec);
        if (r) resolve(true, answer_text_of(std::move(*r)));
        else resolve(false, answer_text(json(r.error())));
    });
    return true;
}

std::expected<std::string, std::string> Dispatcher::call_text(std::string_view name, json args) {
    auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto f = p->get_future();
    if (!invoke_handler(std::string(name), std::move(args),
                        [p](bool ok, std::string text) { p->set_value({ok, std::move(text)}); })) {
        return std::unexpected(unknown_command_error(name));
    }
    auto [ok, text] = f.get();
    if (ok) return std::move(text);
    return std::unexpected(json::parse(text).get<std::string>());
}

CommandResult Dispatcher::call(std::string_view name, json args) {
    auto text = call_text(name, std::move(args));
    if (!text) return std::unexpected(text.error());
    return json::parse(*text);
}

} // namespace tnv
