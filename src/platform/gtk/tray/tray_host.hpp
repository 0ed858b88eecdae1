// The status-bar side of the desktop backend, as the GTK application uses it. Every method
// runs on the GTK main thread; menu choices come back on it too.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.hpp"

namespace quor::platform::gtk {

class TrayHost {
 public:
  using MenuChoice = std::function<void(const std::string& tray_id, const std::string& item_id)>;

  // Never fails: with no status-bar host on the session the trays exist, unseen.
  static std::unique_ptr<TrayHost> create(MenuChoice on_choice);
  virtual ~TrayHost() = default;

  virtual Result<> build(const TrayBuilder& builder) = 0;
  virtual bool has(std::string_view tray_id) const = 0;
  virtual Result<> set_menu(std::string_view tray_id, const Menu& menu) = 0;
  virtual Result<> set_tooltip(std::string_view tray_id, const std::string& tooltip) = 0;
};

// PNG bytes to RGBA, 8 bits a channel.
Result<Image> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace quor::platform::gtk
