// Loaded by the web engine into each web process of the window. A big answer comes here from
// the window as a message that carries a sealed memory file holding its text, NUL-ended. The
// text is parsed where it lies into a value of the page's own context, which is handed to the
// page's transport, window.__TNV_ANSWER_VALUE__(id, value). So it never crosses the window's
// scheme in small pieces, nor becomes a string of the page's heap that stays there as garbage.
// The reply says whether the page got the value; when it did not, the window sends the answer
// by its other road.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* message_name = "tnv-answer";
constexpr const char* receiver = "__TNV_ANSWER_VALUE__";

// Where our pages' addresses begin, from the window.
char* our_prefix = nullptr;

// Parses the text and hands the value to the page's transport. False when the page is none of
// ours, has no transport, or the text is no JSON.
bool deliver(WebKitWebPage* page, const char* id, const char* text) {
    const char* uri = webkit_web_page_get_uri(page);
    if (our_prefix == nullptr || uri == nullptr || !g_str_has_prefix(uri, our_prefix)) return false;
    // The engine marks the page's frame as going away in a later interface; this one keeps it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    JSCContext* ctx = webkit_frame_get_js_context(frame);
    JSCValue* fn = jsc_context_get_value(ctx, receiver);
    bool done = false;
    if (jsc_value_is_function(fn)) {
        JSCValue* value = jsc_value_new_from_json(ctx, text);
        if (value != nullptr && jsc_context_get_exception(ctx) == nullptr) {
            JSCValue* r = jsc_value_function_call(fn, G_TYPE_STRING, id, JSC_TYPE_VALUE, value,
                                                  G_TYPE_NONE);
            if (r != nullptr) g_object_unref(r);
            done = true;
        }
        if (value != nullptr) g_object_unref(value);
    }
    jsc_context_clear_exception(ctx);
    g_object_unref(fn);
    g_object_unref(ctx);
    return done;
}

// The message's one file, mapped read-only and checked to hold `size` bytes and the NUL after
// them; nullptr when it does not.
const char* map_text(GUnixFDList* fds, guint64 size) {
    if (fds == nullptr || g_unix_fd_list_get_length(fds) != 1) return nullptr;
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<guint64>(st.st_size) == size + 1)
        at = ::mmap(nullptr, size + 1, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return nullptr;
    const char* text = static_cast<const char*>(at);
    if (text[size] != '\0') {
        ::munmap(at, size + 1);
        return nullptr;
    }
    return text;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), message_name) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    bool done = false;
    if (params != nullptr && g_variant_is_of_type(params, G_VARIANT_TYPE("(st)"))) {
        const char* id = nullptr;
        guint64 size = 0;
        g_variant_get(params, "(&st)", &id, &size);
        if (const char* text = map_text(webkit_user_message_get_fd_list(message), size)) {
            done = deliver(page, id, text);
            ::munmap(const_cast<char*>(text), size + 1);
        }
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(message_name, g_variant_new_boolean(done)));
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        our_prefix = g_variant_dup_string(data, nullptr);
    g_signal_connect(extension, "page-created",
                     G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                         g_signal_connect(page, "user-message-received",
                                          G_CALLBACK(on_message), nullptr);
                     }),
                     nullptr);
}
