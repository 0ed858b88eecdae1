// The introspection data of the two objects the status-bar icon exports, compiled in from
// the .xml files beside this header.
#pragma once

namespace quor::platform::gtk {

extern const char* const status_notifier_item_xml;
extern const char* const dbus_menu_xml;

}  // namespace quor::platform::gtk
