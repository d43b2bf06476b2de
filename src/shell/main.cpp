// The program's entry: the compiled configuration, the window "main", the setup hook once the
// main loop runs, then commands until a close request ends the process.
#include "app_config.hpp"
#include "lib/platform.hpp"
#include "native_side.hpp"
#include "window.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace tnv::shell {
namespace {

// Start-up failures: the message on standard error, no dialog, status 101.
[[noreturn]] void start_failed(const std::string& text) {
    std::cerr << text << std::endl;
    _exit(101);
}

// The configuration is built on a thread of its own with an 8 MiB stack.
AppConfig configuration() {
    struct Build {
        std::optional<AppConfig> config;
        std::string error;
    } b;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t t;
    const int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            auto* b = static_cast<Build*>(p);
            try {
                b->config = build_config();
            } catch (const std::exception& e) {
                b->error = e.what();
            }
            return nullptr;
        },
        &b);
    pthread_attr_destroy(&attr);
    if (rc != 0) start_failed("unable to create thread with 8MiB stack");
    pthread_join(t, nullptr);
    if (!b.config)
        start_failed("la configuration générée a échoué pendant sa construction : " + b.error);
    return std::move(*b.config);
}

struct App {
    NativeSide native;
    std::unique_ptr<MainWindow> window;
};

int run(int argc, char** argv) {
    static App app; // lives until the process ends
    // Before anything could replace the file: the restart and the update use this path.
    const std::filesystem::path& executable = installed_executable();
    auto& native = app.native;
    native.config = configuration();

    g_set_prgname(native.config.identifier.c_str());
    g_set_application_name(native.config.product_name.c_str());
    if (!gtk_init_check(&argc, &argv))
        start_failed("échec du démarrage de l'interface : impossible d'ouvrir l'affichage");
    // The practice's exports and reports stay out of the user's recently used files, where
    // every file dialog would otherwise record their paths.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);

    app.window =
        std::make_unique<MainWindow>(native.config, std::vector<std::string>(argv, argv + argc));
    native.open(*app.window, UpdaterSettings{
                                 .endpoint = native.config.updater.endpoints.front(),
                                 .pubkey = native.config.updater.pubkey,
                                 .running_version = native.config.version,
                                 .executable = executable,
                                 .max_package_bytes = native.config.updater.max_package_bytes,
                                 .trusted_certificates = std::nullopt,
                             });
    app.window->open(*native.router);

    // The setup hook runs first once the loop turns; calls that arrive before it has returned
    // are held by the router and served after it.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            if (auto attached = app.native.attach(); !attached)
                start_failed("échec de la préparation de l'application : " + attached.error());
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    gtk_main();
    return 0;
}

} // namespace
} // namespace tnv::shell

int main(int argc, char** argv) {
    return tnv::shell::run(argc, argv);
}
