// An import file as the import command reads it, through the dispatcher as the page calls it,
// into a database with an open session. Built twice: as the plain JSON file, and as the
// passphrase container (TNV_FUZZ_CONTAINER): the input is then the text sealed with a fixed
// passphrase, or, when it begins with "TNV1", the container file itself.
#include "fuzz_support.hpp"
#include "lib/app_handle.hpp"
#include "lib/commands/commands.hpp"
#include "lib/crypto/container.hpp"
#include "lib/dispatcher.hpp"
#include "lib/files.hpp"
#include "lib/setup.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using namespace tnv;

constexpr std::string_view kPassphrase = "phrase secrète du cabinet";

// The open dialog always chooses the one input file.
class FileApp : public AppHandle {
  public:
    std::filesystem::path file;
    std::optional<std::filesystem::path> save_dialog(const FileDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> open_dialog(const FileDialogRequest&) override {
        return file;
    }
    void emit(const std::string&, const nlohmann::json&) override {}
};

struct Native {
    FileApp app;
    std::unique_ptr<StateLock> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

Native& native() {
    static Native* n = [] {
        auto& plat = fuzz::fuzz_platform();
        auto* out = new Native;
        out->app.file = plat.root / "import.json";
        auto setup = setup_app();
        if (!setup) std::abort();
        out->state = std::move(setup->state);
        out->state->acquire()->open_session(Key32{});
        out->dispatcher = std::make_unique<Dispatcher>(*out->state, out->app, command_table(), 1);
        return out;
    }();
    return *n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Native& n = native();
    std::span<const std::uint8_t> input(data, size);
#ifdef TNV_FUZZ_CONTAINER
    std::vector<std::uint8_t> sealed;
    if (size < 4 || std::memcmp(data, "TNV1", 4) != 0) {
        static constexpr std::array<std::uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8,
                                                           9, 10, 11, 12, 13, 14, 15, 16};
        static constexpr std::array<std::uint8_t, 12> nonce{21, 22, 23, 24, 25, 26,
                                                            27, 28, 29, 30, 31, 32};
        auto c = seal_export_with(input, kPassphrase, salt, nonce);
        if (!c) std::abort();
        sealed = std::move(*c);
        input = sealed;
    }
#endif
    if (!write_file_atomic(n.app.file, input)) std::abort();
    (void)n.dispatcher->call("import_json_with_dialog", {{"passphrase", kPassphrase}});
    return 0;
}
