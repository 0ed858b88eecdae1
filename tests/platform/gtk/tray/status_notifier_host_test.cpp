// The status-bar icon on a private session bus, read and clicked the way a panel would.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bus_peer.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/status_notifier_item.hpp"
#include "platform/gtk/tray/tray_host.hpp"
#include "platform/gtk/tray/watcher_registration.hpp"

namespace quor::platform::gtk {
namespace {

using namespace std::chrono_literals;
using testing::MenuRow;

MenuItem item(const char* id, const char* text, bool enabled = true) {
  return {MenuItem::Kind::item, id, text, enabled};
}
MenuItem separator() { return {MenuItem::Kind::separator, "", "", true}; }

Menu small_menu(const char* header) {
  return Menu{{item("summary", header, false), separator(), item("open", "Open dashboard"), item("quit", "Quit quor")}};
}

TrayBuilder tray_builder() {
  TrayBuilder b;
  b.id = "quor-tray";
  b.icon = Image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  b.tooltip = "quorvalemint";
  b.menu = small_menu("Today \u2014 \u2026");
  b.menu_on_left_click = true;
  return b;
}

class StatusNotifierHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  void SetUp() override {
    peer_ = testing::connect_to_bus(g_test_dbus_get_bus_address(bus_));
    ASSERT_TRUE(peer_);
    host_ = TrayHost::create([this](const std::string& tray, const std::string& id) {
      choices_.push_back(tray + "/" + id);
    });
  }
  void TearDown() override {
    host_.reset();
    testing::spin_for(50ms);
  }

  // Builds the tray with a watcher present and waits for its registration.
  std::string build_registered() {
    if (!watcher_) watcher_ = std::make_unique<testing::FakeWatcher>(peer_.get());
    EXPECT_TRUE(testing::spin_until([&] { return watcher_->owns_name(); }));
    EXPECT_TRUE(host_->build(tray_builder()));
    EXPECT_TRUE(testing::spin_until([&] { return !watcher_->registrations().empty(); }));
    return watcher_->registrations().empty() ? std::string() : watcher_->registrations().back();
  }

  VariantPtr item_property(const std::string& service, const char* name) {
    auto v = testing::get_property(peer_.get(), service, status_notifier_item_path, status_notifier_item_interface,
                                   name);
    EXPECT_TRUE(v) << name << ": " << (v ? "" : v.error());
    return v ? std::move(*v) : nullptr;
  }

  std::vector<MenuRow> layout(const std::string& service, std::uint32_t* revision = nullptr) {
    auto reply = testing::call(peer_.get(), service, dbus_menu_path, dbus_menu_interface, "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? testing::menu_rows(reply->get(), revision) : std::vector<MenuRow>{};
  }

  Result<VariantPtr> click(const std::string& service, std::int32_t id, const char* event = "clicked") {
    return testing::call(peer_.get(), service, dbus_menu_path, dbus_menu_interface, "Event",
                         g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
  }

  static GTestDBus* bus_;
  GObjectPtr<GDBusConnection> peer_;
  std::unique_ptr<testing::FakeWatcher> watcher_;
  std::unique_ptr<TrayHost> host_;
  std::vector<std::string> choices_;
};

GTestDBus* StatusNotifierHostTest::bus_ = nullptr;

TEST_F(StatusNotifierHostTest, RegistersUnderTheItemNameAndShowsIconTooltipAndMenuPath) {
  const auto service = build_registered();
  EXPECT_EQ(service, fmt::format("org.kde.StatusNotifierItem-{}-1", getpid()));

  EXPECT_STREQ(g_variant_get_string(item_property(service, "Id").get(), nullptr), "quor-tray");
  EXPECT_STREQ(g_variant_get_string(item_property(service, "Category").get(), nullptr), "ApplicationStatus");
  EXPECT_STREQ(g_variant_get_string(item_property(service, "Status").get(), nullptr), "Active");
  EXPECT_STREQ(g_variant_get_string(item_property(service, "Title").get(), nullptr), "quorvalemint");
  EXPECT_TRUE(g_variant_get_boolean(item_property(service, "ItemIsMenu").get()));
  EXPECT_STREQ(g_variant_get_string(item_property(service, "Menu").get(), nullptr), "/MenuBar");

  auto pixmaps = item_property(service, "IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  g_variant_unref(bytes);

  auto tooltip = item_property(service, "ToolTip");
  const gchar *icon = nullptr, *title = nullptr, *description = nullptr;
  g_variant_get(tooltip.get(), "(&sa(iiay)&s&s)", &icon, nullptr, &title, &description);
  EXPECT_STREQ(title, "quorvalemint");
  EXPECT_STREQ(description, "");
}

TEST_F(StatusNotifierHostTest, ClicksOnEnabledItemsReachTheShellAndOthersDoNot) {
  const auto service = build_registered();
  const auto rows = layout(service);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (MenuRow{rows[0].id, "standard", "Today \u2014 \u2026", false, true}));
  EXPECT_EQ(rows[1].type, "separator");

  EXPECT_TRUE(click(service, rows[2].id));               // "open"
  EXPECT_TRUE(click(service, rows[0].id));               // the disabled header
  EXPECT_TRUE(click(service, rows[2].id, "hovered"));    // not a choice
  EXPECT_TRUE(click(service, rows[1].id));               // a separator
  EXPECT_FALSE(click(service, 4242));                    // no such item
  EXPECT_TRUE(click(service, rows[3].id));               // "quit"
  EXPECT_EQ(choices_, (std::vector<std::string>{"quor-tray/open", "quor-tray/quit"}));

  auto group = testing::call(peer_.get(), service, dbus_menu_path, dbus_menu_interface, "EventGroup",
                             g_variant_new_parsed("([(%i, 'clicked', <0>, uint32 0), (4242, 'clicked', <0>, 0)],)",
                                                  rows[2].id));
  ASSERT_TRUE(group) << group.error();
  gchar* printed = g_variant_print(group->get(), FALSE);
  EXPECT_STREQ(printed, "([4242],)");
  g_free(printed);
  EXPECT_EQ(choices_.back(), "quor-tray/open");
}

TEST_F(StatusNotifierHostTest, ReplacingMenuAndTooltipAnnouncesThem) {
  const auto service = build_registered();
  testing::SignalLog layout_updates(peer_.get(), dbus_menu_interface, "LayoutUpdated", dbus_menu_path);
  testing::SignalLog tooltip_updates(peer_.get(), status_notifier_item_interface, "NewToolTip",
                                     status_notifier_item_path);
  std::uint32_t first = 0;
  const auto before = layout(service, &first);  // also lets the signal subscriptions settle

  ASSERT_TRUE(host_->set_menu("quor-tray", small_menu("Today \u2014 1h_2m")));
  ASSERT_TRUE(host_->set_tooltip("quor-tray", "quorvalemint \u2014 today: 1h\nwrote <docs> & tests"));
  ASSERT_TRUE(testing::spin_until([&] { return !layout_updates.received().empty() && !tooltip_updates.received().empty(); }));

  std::uint32_t second = 0;
  const auto after = layout(service, &second);
  EXPECT_GT(second, first);
  std::uint32_t announced = 0;
  gint32 parent = -1;
  g_variant_get(layout_updates.received()[0].get(), "(ui)", &announced, &parent);
  EXPECT_EQ(announced, second);
  EXPECT_EQ(parent, 0);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].label, "Today \u2014 1h__2m");
  EXPECT_EQ(after[0].id, before[0].id);

  auto tooltip = item_property(service, "ToolTip");
  const gchar *title = nullptr, *description = nullptr;
  g_variant_get(tooltip.get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "quorvalemint \u2014 today: 1h");
  EXPECT_STREQ(description, "wrote &lt;docs&gt; &amp; tests");
}

TEST_F(StatusNotifierHostTest, WithoutAWatcherSaysSoOnceAndRegistersWhenOneAppears) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host_->build(tray_builder()));
  testing::spin_for(200ms);
  for (int round = 0; round < 2; ++round) {
    watcher_ = std::make_unique<testing::FakeWatcher>(peer_.get());
    EXPECT_TRUE(testing::spin_until([&] { return watcher_->registrations().size() == 1; })) << "round " << round;
    watcher_.reset();
    testing::spin_for(100ms);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(no_host_message) + "\n");
}

TEST_F(StatusNotifierHostTest, RefusesASecondIconBadPixelsAndUnknownTrays) {
  auto bad = tray_builder();
  bad.icon.rgba.pop_back();
  EXPECT_EQ(host_->build(bad).error(), "the icon's pixel data (7 bytes) does not fit 2 x 1 pixels");
  EXPECT_FALSE(host_->has("quor-tray"));

  build_registered();
  EXPECT_TRUE(host_->has("quor-tray"));
  EXPECT_FALSE(host_->has("quor-tray "));
  EXPECT_EQ(host_->build(tray_builder()).error(), "the status-bar icon \"quor-tray\" is up already");
  EXPECT_EQ(host_->set_menu("other", small_menu("x")).error(), "no status-bar icon \"other\"");
  EXPECT_EQ(host_->set_tooltip("other", "x").error(), "no status-bar icon \"other\"");
}

}  // namespace
}  // namespace quor::platform::gtk
