// A call from the page as both hosts read it: the router's whole path for a message text
// (checks, parsing, the built-in calls against a desktop that answers at once) and the
// dispatcher's reading of the named arguments of every command, the translation request too.
// Application commands are not run: the router is not attached to a dispatcher, so it keeps
// them, as it does before the setup hook is done.
#include "fuzz_support.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "lib/json_limits.hpp"
#include "shell/app_config.hpp"
#include "shell/router.hpp"
#include "shell/shell_app_handle.hpp"
#include "translation/bridge.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using namespace tnv;
using namespace tnv::shell;

class InstantDesktop : public Desktop {
  public:
    void ask(const AskRequest&, Done<bool> done) override { done(true); }
    void open_file(const FileDialogRequest&, Done<std::optional<std::string>> done) override {
        done(std::optional<std::string>());
    }
    void save_file(const FileDialogRequest& r, Done<std::optional<std::string>> done) override {
        done(r.default_path);
    }
    void open_url(const std::string&, Done<void> done) override { done({}); }
    void open_folder(const std::filesystem::path&, Done<void> done) override { done({}); }
    void reveal(const std::filesystem::path&, Done<void> done) override { done({}); }
    void restart(Done<void> done) override { done({}); }
    void deliver_event(const std::string&, const std::string&) override {}
    void set_print_layout(const std::string&, Done<void> done) override { done({}); }
};

void read_every_command(const json& args) {
    for (const auto& spec : command_table()) {
        auto read = read_args(spec, args);
        if (!read) continue;
        for (const auto& arg : spec.args) {
            switch (arg.type) {
            case ArgType::Text:
                (void)read->text(arg.key);
                break;
            case ArgType::OptText:
                (void)read->opt_text(arg.key);
                break;
            case ArgType::Flag:
                (void)read->flag(arg.key);
                break;
            case ArgType::Bytes:
                (void)read->bytes(arg.key);
                break;
            case ArgType::Json:
                (void)read->value(arg.key);
                break;
            case ArgType::OptJson:
                (void)read->opt_value(arg.key);
                break;
            case ArgType::Number:
                (void)read->number(arg.key);
                break;
            case ArgType::OptNumber:
                (void)read->opt_number(arg.key);
                break;
            case ArgType::Request: {
                const Request r = Request::from_json(read->value(arg.key));
                if (check_translation_request(r)) (void)translation_request_json(r);
                break;
            }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::fuzz_platform();
    static const AppConfig config = build_config();
    static InstantDesktop desktop;
    static ShellAppHandle app(desktop);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        Router router(config, app, nullptr);
        router.route_text(text, [](bool, std::string) {});
    }
    // What the dispatcher does with the arguments of a message the router passed on.
    if (json_text_problem(text)) return 0;
    json m = json::parse(text, nullptr, false);
    if (!m.is_object()) return 0;
    auto a = m.find("args");
    read_every_command(a == m.end() || a->is_null() ? json::object() : *a);
    return 0;
}
