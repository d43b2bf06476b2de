#pragma once
// The compiled application configuration: product, the one window, the updater's settings and
// the permission list of the shell's built-in commands. Read once at start.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tnv::shell {

// Pages are served under this scheme and host; nothing else is our origin.
inline constexpr std::string_view scheme = "tarnovelle";
inline constexpr std::string_view origin = "tarnovelle://app";

struct WindowConfig {
    std::string label;
    std::string page;
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool resizable = true;
    bool developer_tools = false;
    // Off: files dragged onto the view are left to the page's own drag handlers.
    bool shell_file_drop = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey; // base64 text of a minisign public-key file
    std::uint64_t max_package_bytes = 0;
};

// Built-in plug-in name -> the commands the window may call.
using PermissionTable = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    UpdaterConfig updater;
    PermissionTable permissions;
    // Link schemes the opener may hand to the system; no path pattern is granted.
    std::vector<std::string> opener_url_prefixes;
};

AppConfig build_config();

bool permitted(const PermissionTable& t, std::string_view plugin, std::string_view command);

} // namespace tnv::shell
