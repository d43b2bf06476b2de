/*
 * Keeps one process-wide platform; a lookup while the pointer is null installs the system one.
 */
#include "platform.hpp"

namespace tnv {

namespace {
Platform* g_platform = nullptr;
}

Platform& platform() {
    if (g_platform == nullptr) {
        static SystemPlatform system;
        g_platform = &system;
    }
    return *g_platform;
}

void install_platform(Platform* p) { g_platform = p; }

} // namespace tnv
