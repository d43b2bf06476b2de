/*
 * Builds the whole configuration from compiled-in constants and answers whether a plug-in's
 * command is permitted. build_config() reads no file or environment variable and returns a fresh
 * value on each call. permitted() works on whatever table it is given and refuses anything not
 * listed there, so a new command stays blocked until its name is added.
 */
#include "app_config.hpp"

#include "build_settings.hpp"
#include "lib/config.hpp"

namespace tnv::shell {

AppConfig build_config() {
    AppConfig c;
    c.product_name = std::string(config::product_name);
    c.version = std::string(config::version);
    c.identifier = std::string(config::identifier);
    // Designated initializers have to follow the order in which WindowConfig declares its fields,
    // so reordering the struct means reordering this list.
    c.window = WindowConfig{
        .label = "main",
        .page = "halvexis-login.html",
        .title = std::string(config::product_name),
        .width = 1280,
        .height = 800,
        .min_width = 960,
        .min_height = 640,
        .resizable = true,
        .developer_tools = false,
        .shell_file_drop = false,
    };
    // These values are matched by position: endpoints, key, size limit. The inner braces make a
    // list holding a single endpoint.
    c.updater = UpdaterConfig{{std::string(build::update_endpoint)},
                              std::string(build::update_pubkey),
                              build::update_max_bytes};
    // Permissions belong to the pair of plug-in and command. The same command name under two
    // plug-ins is granted separately: "is_enabled" appears under both "window" and "menu", while
    // "close" is listed for "resources" only, so asking for it under "window" is refused.
    c.permissions = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
          "shell_version"}},
        {"dialog", {"ask", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
        {"process", {"restart"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"print", {"setup"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
    };
    // Each prefix includes its delimiter: a bare "http" would also match "https" and any longer
    // scheme name beginning that way. "mailto:" and "tel:" carry no slashes because such links
    // have no host part.
    c.opener_url_prefixes = {"mailto:", "tel:", "http://", "https://"};
    return c;
}

// Both names must match exactly, including case. An unknown plug-in yields false before its
// command set is touched. The transparent std::less<> in the table type allows the lookup by
// string_view without building a temporary string.
bool permitted(const PermissionTable& t, std::string_view plugin, std::string_view command) {
    auto p = t.find(plugin);
    return p != t.end() && p->second.contains(command);
}

} // namespace tnv::shell
