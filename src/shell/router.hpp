#pragma once
// The one native routing of the page's calls, whatever carries them: an application command
// goes to the dispatcher; a built-in call is checked against the permission list and served
// here. Runs on the main loop; every call is answered exactly once, on the main loop.
#include "app_config.hpp"
#include "shell_app_handle.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace tnv {
class Dispatcher;
}

namespace tnv::shell {

class Updater;

// ok: json_text is the answer value; not ok: json_text is the JSON string of the error text.
using Reply = std::function<void(bool ok, std::string json_text)>;

// The answer as the transports carry it: {"ok":true,"value":...} or {"error":"...","ok":false}.
std::string envelope(bool ok, std::string json_text);

// Objects that the page holds by number until it releases them (the update object).
class Resources {
  public:
    template <class T> std::uint32_t add(std::shared_ptr<T> r) {
        const auto id = next_++;
        items_.emplace(id, Item{std::move(r), &typeid(T)});
        return id;
    }
    // The object by its number, or nothing when there is none of that type under it.
    template <class T> std::shared_ptr<const T> get(std::uint64_t id) const {
        auto it = id <= UINT32_MAX ? items_.find(static_cast<std::uint32_t>(id)) : items_.end();
        if (it == items_.end() || *it->second.type != typeid(T)) return nullptr;
        return std::static_pointer_cast<const T>(it->second.object);
    }
    bool close(std::uint32_t id);

  private:
    struct Item {
        std::shared_ptr<void> object;
        const std::type_info* type;
    };
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, Item> items_;
};

class Router {
  public:
    // Without an updater, the updater's built-ins answer that they are not available.
    Router(const AppConfig& config, ShellAppHandle& app, Updater* updater);
    // Called once the setup hook is done; calls that came before are served now, in order.
    void attach(Dispatcher& d);
    // A message is {"cmd": name, "args": {...}} for an application command and
    // {"plugin": name, "cmd": name, "args": {...}} for a built-in one.
    void route_text(std::string_view message_text, Reply reply);
    void route(nlohmann::json message, Reply reply);
    Resources& resources() { return resources_; }

  private:
    void command(std::string name, nlohmann::json args, Reply reply);
    void builtin(const std::string& plugin, const std::string& cmd, const nlohmann::json& args,
                 Reply reply);

    const AppConfig& config_;
    ShellAppHandle& app_;
    Updater* updater_;
    Dispatcher* dispatcher_ = nullptr;
    struct Held {
        std::string name;
        nlohmann::json args;
        Reply reply;
    };
    std::vector<Held> held_;
    Resources resources_;
    std::uint64_t next_listener_ = 1;
};

// The shell's own error texts.
std::string builtin_refused_error(std::string_view plugin, std::string_view cmd);
std::string builtin_unavailable_error(std::string_view plugin, std::string_view cmd);

} // namespace tnv::shell
