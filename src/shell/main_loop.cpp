/*
 * Each callable is boxed on the heap and queued as a one-shot GLib source, whose destroy notify
 * frees the box.
 */
#include "main_loop.hpp"

#include <glib.h>

namespace tnv::shell {

void post_to_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    GSource* src = g_idle_source_new();
    // Idle sources start at a lower priority, which would leave posted work waiting behind
    // ordinary events.
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(src, g_main_context_default());
    g_source_unref(src);
}

} // namespace tnv::shell
