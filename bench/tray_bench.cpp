// The status-bar icon's costs: decoding and converting the icon once at start, and what each
// summary from the page costs (a new menu layout, the round trip a panel makes to read it).
// The bus cases run on a private dbus-daemon started by the benchmark itself.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "bus_peer.hpp"
#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/gtk/tray/menu_layout.hpp"
#include "platform/gtk/tray/notifier_values.hpp"
#include "platform/gtk/tray/tray_host.hpp"

namespace {

using namespace quor::platform;
using namespace quor::platform::gtk;

std::vector<std::uint8_t> tray_icon_png() {
  std::ifstream in(QUOR_SOURCE_DIR "/icons/tray-icon.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Menu tray_menu(const std::string& summary) {
  Menu m;
  m.items.push_back({MenuItem::Kind::item, "summary", "Today \u2014 " + summary, false});
  m.items.push_back({MenuItem::Kind::item, "next", "next report at 18:00", false});
  m.items.push_back({MenuItem::Kind::separator, "", "", true});
  for (auto [id, text] : {std::pair{"open", "Open dashboard"}, {"today", "Today report"}, {"friends", "Friends"},
                          {"send", "Send now"}})
    m.items.push_back({MenuItem::Kind::item, id, text, true});
  m.items.push_back({MenuItem::Kind::separator, "", "", true});
  m.items.push_back({MenuItem::Kind::item, "quit", "Quit quor", true});
  return m;
}

void BM_DecodeTrayIcon(benchmark::State& state) {
  const auto png = tray_icon_png();
  for (auto _ : state) benchmark::DoNotOptimize(decode_png_rgba(png));
}
BENCHMARK(BM_DecodeTrayIcon);

void BM_IconToArgb32(benchmark::State& state) {
  const auto icon = *decode_png_rgba(tray_icon_png());
  for (auto _ : state) benchmark::DoNotOptimize(argb32_network_order(icon));
}
BENCHMARK(BM_IconToArgb32);

void BM_MenuLayoutOfOneSummary(benchmark::State& state) {
  MenuIds ids;
  const auto menu = tray_menu("3h 25m");
  for (auto _ : state) {
    MenuLayout layout(menu, ids);
    VariantPtr v = adopt_variant(*layout.layout(menu_root_id, -1, {}));
    benchmark::DoNotOptimize(v.get());
  }
}
BENCHMARK(BM_MenuLayoutOfOneSummary);

// One host with its tray on a private bus, and a panel's connection to it.
struct BusFixture {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  std::unique_ptr<TrayHost> host;
  GObjectPtr<GDBusConnection> peer;
  std::string service;

  BusFixture() {
    g_test_dbus_up(bus);
    peer = testing::connect_to_bus(g_test_dbus_get_bus_address(bus));
    host = TrayHost::create({});
    TrayBuilder b;
    b.id = "quor-tray";
    b.icon = *decode_png_rgba(tray_icon_png());
    b.tooltip = "quorvalemint";
    b.menu = tray_menu("\u2026");
    (void)host->build(b);
    GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    service = g_dbus_connection_get_unique_name(session.get());
  }
  ~BusFixture() {
    host.reset();
    peer.reset();
    g_test_dbus_down(bus);
    g_object_unref(bus);
  }
  static BusFixture& get() {
    static BusFixture fixture;
    return fixture;
  }
};

void BM_PanelReadsTheLayout(benchmark::State& state) {
  auto& f = BusFixture::get();
  for (auto _ : state) {
    auto reply = testing::call(f.peer.get(), f.service, dbus_menu_path, dbus_menu_interface, "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) state.SkipWithError(reply.error().c_str());
  }
}
BENCHMARK(BM_PanelReadsTheLayout)->Unit(benchmark::kMicrosecond);

// A summary from the page: the menu replaced, until the panel hears of it.
void BM_SummaryReachesThePanel(benchmark::State& state) {
  auto& f = BusFixture::get();
  testing::SignalLog updates(f.peer.get(), dbus_menu_interface, "LayoutUpdated", dbus_menu_path);
  (void)testing::call(f.peer.get(), f.service, dbus_menu_path, dbus_menu_interface, "AboutToShow",
                      g_variant_new("(i)", 0));
  int n = 0;
  for (auto _ : state) {
    (void)f.host->set_menu("quor-tray", tray_menu(std::to_string(++n) + "m"));
    const auto want = updates.received().size() + 1;
    // Blocks in the loop until the signal is in: no polling interval in the figure.
    while (updates.received().size() < want) g_main_context_iteration(nullptr, TRUE);
  }
}
BENCHMARK(BM_SummaryReachesThePanel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
