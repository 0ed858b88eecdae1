// Keeps trays in memory until the status-notifier host lands.
#include <map>

#include "platform/gtk/tray/tray_host.hpp"

namespace quor::platform::gtk {
namespace {

// Keeps one menu per tray id and accepts every change; nothing is shown and no menu choice is ever
// reported.
class MemoryTrayHost final : public TrayHost {
 public:
  Result<> build(const TrayBuilder& b) override {
    // A second build with the same id replaces the menu rather than failing.
    menus_[b.id] = b.menu;
    return {};
  }
  bool has(std::string_view id) const override { return menus_.contains(std::string(id)); }
  Result<> set_menu(std::string_view id, const Menu& m) override {
    menus_[std::string(id)] = m;
    return {};
  }
  Result<> set_tooltip(std::string_view, const std::string&) override { return {}; }

 private:
  std::map<std::string, Menu> menus_;
};

}  // namespace

std::unique_ptr<TrayHost> TrayHost::create(MenuChoice) { return std::make_unique<MemoryTrayHost>(); }

// Returns the same 32 x 32 image, every byte 255, whatever bytes it is given.
Result<Image> decode_png_rgba(std::span<const std::uint8_t>) { return Image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 255)}; }

}  // namespace quor::platform::gtk
