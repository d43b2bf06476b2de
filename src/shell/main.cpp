// The program's entry: the compiled configuration, the window "main", the setup hook once the
// main loop runs, then commands until a close request ends the process.
#include "app_config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/platform.hpp"
#include "lib/setup.hpp"
#include "router.hpp"
#include "shell_app_handle.hpp"
#include "updater.hpp"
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
    AppConfig config;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ShellAppHandle> handle;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<Router> router;
    std::unique_ptr<StateLock> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

int run(int argc, char** argv) {
    static App app; // lives until the process ends
    // Before anything could replace the file: the restart and the update use this path.
    const std::filesystem::path& executable = installed_executable();
    app.config = configuration();

    g_set_prgname(app.config.identifier.c_str());
    g_set_application_name(app.config.product_name.c_str());
    if (!gtk_init_check(&argc, &argv))
        start_failed("échec du démarrage de l'interface : impossible d'ouvrir l'affichage");

    app.window =
        std::make_unique<MainWindow>(app.config, std::vector<std::string>(argv, argv + argc));
    app.handle = std::make_unique<ShellAppHandle>(*app.window);
    app.updater = std::make_unique<Updater>(UpdaterSettings{
        .endpoint = app.config.updater.endpoints.front(),
        .pubkey = app.config.updater.pubkey,
        .running_version = app.config.version,
        .executable = executable,
        .max_package_bytes = app.config.updater.max_package_bytes,
        .trusted_certificates = std::nullopt,
    });
    app.router = std::make_unique<Router>(app.config, *app.handle, app.updater.get());
    app.window->open(*app.router);

    // The setup hook runs first once the loop turns; calls that arrive before it has returned
    // are held by the router and served after it.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            auto setup = setup_app();
            if (!setup) start_failed("échec de la préparation de l'application : " + setup.error());
            app.state = std::move(setup->state);
            app.dispatcher = std::make_unique<Dispatcher>(*app.state, *app.handle);
            app.router->attach(*app.dispatcher);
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
