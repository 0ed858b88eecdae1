// Plain values that cross the platform interface. They carry no toolkit object: a backend
// keeps its own widgets and looks them up by these ids and labels.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quor::platform {

// Ordered, so that replies keep their keys in the order they are written.
using Json = nlohmann::ordered_json;

// Every fallible platform operation answers with a value or the platform's own error text.
template <class T = void>
using Result = std::expected<T, std::string>;

class App;

// ---- windows -----------------------------------------------------------------------------

// A window is named by its label and looked up afresh on every call.
struct Window {
  std::string label;
};

enum class WindowRequest { show, hide, set_focus };

struct WindowEvent {
  enum class Kind { close_requested, focused, unfocused, other };
  Kind kind = Kind::other;
  // Set through App::prevent_close; the backend reads it once the handlers have run.
  bool close_prevented = false;
};

enum class ActivationPolicy { regular, accessory };

// ---- tray and menus ----------------------------------------------------------------------

struct MenuItem {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;

  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  std::vector<MenuItem> items;

  bool operator==(const Menu&) const = default;
};

// RGBA, 8 bits a channel, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Tray {
  std::string id;
};

using MenuEventHandler = std::function<void(App&, const std::string& item_id)>;

struct TrayBuilder {
  std::string id;
  Image icon;
  bool icon_is_template = false;
  std::string tooltip;
  std::optional<std::string> title;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
};

// ---- global shortcut ---------------------------------------------------------------------

enum Modifier : std::uint32_t {
  mod_none = 0,
  mod_shift = 1u << 0,
  mod_control = 1u << 1,
  mod_alt = 1u << 2,
  mod_super = 1u << 3,
};

// A parsed accelerator: modifiers plus one key in its canonical name ("N", "5", "F12",
// "Space", "ArrowUp", ...). The id tells shortcut events apart.
struct Shortcut {
  std::uint32_t modifiers = mod_none;
  std::string key;
  std::uint32_t id = 0;

  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { pressed, released };

struct ShortcutEvent {
  std::uint32_t id = 0;
  ShortcutState state = ShortcutState::pressed;
};

using ShortcutHandler = std::function<void(App&, const Shortcut&, const ShortcutEvent&)>;

// ---- plugins -----------------------------------------------------------------------------

using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

struct SingleInstancePlugin {
  SecondInstanceHandler on_second_instance;
};
struct DeepLinkPlugin {};
struct UpdaterPlugin {};
struct GlobalShortcutPlugin {
  ShortcutHandler handler;
};

// Plugins added before the application is built, initialised in the order of adding.
using Plugin = std::variant<SingleInstancePlugin, DeepLinkPlugin, UpdaterPlugin>;

// ---- updater -----------------------------------------------------------------------------

struct UpdateOffer {
  std::string version;
  std::string download_url;
  std::string signature;
  // Another install has already made this version current: nothing to download, only the restart.
  bool installed = false;
};

// ---- events ------------------------------------------------------------------------------

// Listener of an application event; the payload is JSON text ("null" when there is none).
using EventHandler = std::function<void(App&, const std::string& payload_json)>;

inline constexpr const char* deep_link_event = "deep-link://new-url";

}  // namespace quor::platform
