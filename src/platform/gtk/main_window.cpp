#include "platform/gtk/main_window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "platform/gtk/asset_scheme.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace quor::platform::gtk {
namespace {

constexpr const char* bridge_handler_name = "quor";
constexpr std::size_t icon_side = 32;

// Set by the desktop benchmark: the time of the page's first frame goes to standard error.
constexpr const char* first_paint_probe_env = "QUOR_BENCH_TIMING";
constexpr const char* first_paint_probe =
    "return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "done(performance.timeOrigin + performance.now()))));";
// Watches from the document's start for the report's own mark and for the first panel, which
// stands in when the mark does not come within a few seconds of it. Either settles with the start
// of the rendering update of the frame that shows it, and the window's first draw after that puts
// the frame on screen: that draw is the time. (A message the page sent once the update had painted
// waited behind whatever came in meanwhile, the answers the report had just asked for among them,
// and in about half the starts landed after the next frame, 40-60 ms late.)
constexpr const char* report_paint_watch = R"js((() => {
  const at = () => performance.timeOrigin + performance.now();
  const shownFrame = () => new Promise((done) => requestAnimationFrame(() => done(at())));
  // Taken in the call itself: an observer hears of the mark only in a later task, maybe after the frame.
  let marked;
  const mark = new Promise((done) => { marked = done; });
  const ownMark = performance.mark.bind(performance);
  performance.mark = (name, ...rest) => {
    const entry = ownMark(name, ...rest);
    if (name === 'quor:report-painted' && marked) {
      const done = marked;
      marked = null;
      shownFrame().then((t) => done({ at: t, by: 'mark' }));
    }
    return entry;
  };
  const panel = new Promise((done) => {
    const watch = new MutationObserver(() => {
      if (!document.querySelector('#main .panel')) return;
      watch.disconnect();
      shownFrame().then((t) => done({ at: t, by: 'panel' }));
    });
    watch.observe(document, { childList: true, subtree: true });
  });
  window.__quorBenchReportPainted = () => Promise.race([mark,
    panel.then((p) => new Promise((done) => setTimeout(() => done(p), 5000)))]);
})();)js";
// With a snapshot asked for, the painted page goes along as a document of its own: the markup as
// it stands at rest, once the answers the report asked for have come in, without its script.
constexpr const char* report_paint_probe = R"js(const r = await window.__quorBenchReportPainted();
let snapshot = null;
if (withSnapshot) {
  await new Promise((done) => setTimeout(done, 2000));
  const copy = document.documentElement.cloneNode(true);
  for (const script of copy.querySelectorAll('script')) script.remove();
  snapshot = '<!DOCTYPE html>\n' + copy.outerHTML;
}
return { frame: r.at, by: r.by, navigation: performance.timeOrigin, snapshot };)js";
constexpr const char* snapshot_env = "QUOR_BENCH_SNAPSHOT";

// The window's draws from the page's load on, so the report's frame is found whether its draw
// comes before or after the page's word that the frame has begun.
struct FrameDraws {
  std::vector<double> at;  // epoch ms
  double frame = -1;       // when the frame began, once the page has said
  std::string by;
  bool told = false;
};
using SharedDraws = std::shared_ptr<FrameDraws>;

// Says the report's time once both are known: the first draw from its frame's start on (the
// page's clock reads whole milliseconds).
void tell_report_if_drawn(FrameDraws& draws) {
  if (draws.told || draws.frame < 0) return;
  const auto drawn = std::ranges::find_if(draws.at, [&](double t) { return t >= draws.frame - 1.0; });
  if (drawn == draws.at.end()) return;
  draws.told = true;
  std::fprintf(stderr, "quor bench: report-painted-epoch-ms %.1f %s\n", *drawn, draws.by.c_str());
}

gboolean on_frame_drawn(GtkWidget*, cairo_t*, gpointer data) {
  FrameDraws& draws = **static_cast<SharedDraws*>(data);
  if (draws.told) return FALSE;
  draws.at.push_back(static_cast<double>(g_get_real_time()) / 1000.0);
  tell_report_if_drawn(draws);
  return FALSE;
}

SharedDraws watch_frame_draws(WebKitWebView* view) {
  auto draws = std::make_shared<FrameDraws>();
  g_signal_connect_data(view, "draw", G_CALLBACK(on_frame_drawn), new SharedDraws(draws),
                        [](gpointer data, GClosure*) { delete static_cast<SharedDraws*>(data); }, G_CONNECT_AFTER);
  return draws;
}

// Measured (see bench/desktop_bench.js): software rendering without compositing starts
// faster and holds less memory on the machines this runs on, and the page needs no GPU.
constexpr const char* acceleration_env = "QUOR_WEBVIEW_ACCELERATION";

WebKitHardwareAccelerationPolicy acceleration_policy() {
  const char* chosen = std::getenv(acceleration_env);
  const std::string_view text = chosen ? chosen : "";
  if (text == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (text == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The bridge with the page's start calls in the place its last line keeps for them.
std::string bridge_script_calling(const std::vector<std::string>& start_calls) {
  constexpr std::string_view slot = "/* start calls */ []";
  std::string script(bridge_script());
  const auto at = script.rfind(slot);
  if (at != std::string::npos) script.replace(at, slot.size(), Json(start_calls).dump());
  return script;
}

void paint_background(GtkWidget* window, WebKitWebView* view, const embedded::Rgba& c) {
  const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  auto provider = adopt(gtk_css_provider_new());
  const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c.r, c.g, c.b, c.a / 255.0);
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The list a select opens is a tree view in a GTK popup, not page content: without this it shows
// the desktop theme's light list over the dark page. It is the only tree view the program shows.
// The colours are the page's (inset surface, text, strong border, hover surface, bright accent);
// the list takes no colour from the page, so an option cannot be faint in it.
constexpr const char* option_list_css = R"css(
scrolledwindow { border: 1px solid #3b2f1c; background-color: #120e08; }
treeview.view { background-color: #120e08; color: #ece2cd; }
treeview.view:hover { background-color: #1e1810; }
treeview.view:selected { background-color: #1e1810; color: #eec96f; }
)css";

void style_option_lists() {
  static const bool styled = [] {
    auto provider = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), option_list_css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)styled;
}

void set_icon(GtkWidget* window, std::span<const std::uint8_t> rgba) {
  if (rgba.size() != icon_side * icon_side * 4) return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon_side, icon_side,
                                                icon_side * 4));
  g_bytes_unref(bytes);
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
}

Result<Json> value_to_json(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return Json(nullptr);
  GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return std::unexpected("the page's value is not JSON");
  Json parsed = Json::parse(text.get(), nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("the page's value is not JSON");
  return parsed;
}

}  // namespace

MainWindow::MainWindow(WebKitWebContext* context, const embedded::WindowDefinition& def,
                       std::span<const std::uint8_t> icon_rgba, WindowCallbacks callbacks,
                       const std::vector<std::string>& page_start_calls)
    : callbacks_(std::move(callbacks)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, def.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(def.width), static_cast<int>(def.height));
  if (def.min_width > 0 || def.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(def.min_width);
    hints.min_height = static_cast<int>(def.min_height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (def.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w, def.resizable);
  gtk_window_set_decorated(w, def.decorations);
  gtk_window_set_deletable(w, def.closable);
  set_icon(window_, icon_rgba);

  auto content = adopt(webkit_user_content_manager_new());
  const std::string script = bridge_script_calling(page_start_calls);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  report_first_paint_ = std::getenv(first_paint_probe_env) != nullptr;
  if (report_first_paint_) {
    WebKitUserScript* watch = webkit_user_script_new(report_paint_watch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), watch);
    webkit_user_script_unref(watch);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), bridge_handler_name,
                                                                         nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::quor", G_CALLBACK(on_message), this);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page's copy buttons write the clipboard after an awaited answer, when WebKit no longer counts
  // the click; reading it (DOM paste) stays off.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  paint_background(window_, web_view_, def.background);
  style_option_lists();

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show(GTK_WIDGET(web_view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  // The X window exists from the start, hidden: a show only maps it.
  gtk_widget_realize(window_);
  webkit_web_view_load_uri(web_view_, asset_url(def.url).c_str());
  if (def.visible) show();
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(web_view_, this);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_view_);
  g_signal_handlers_disconnect_by_data(content, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void MainWindow::show(const std::string& activation_token) {
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  if (activation_token.empty()) return;
  // For the focus request that follows a show. On X11 GTK hands the token over only for a
  // mapped window; on Wayland the display's next activation carries it.
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (GDK_IS_WAYLAND_DISPLAY(display))
    gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
  else
    gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token.c_str());
}

void MainWindow::hide() { gtk_widget_hide(window_); }

Result<> MainWindow::focus() {
  if (!gtk_widget_get_visible(window_)) return std::unexpected("window is not visible");
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

bool MainWindow::visible() const { return gtk_widget_get_visible(window_) != FALSE; }

bool MainWindow::focused() const {
  if (gtk_window_is_active(GTK_WINDOW(window_))) return true;
  // While a key grab is active (the global shortcut's own, the moment its key goes down) GTK
  // counts the window as unfocused; the X input focus has not moved, so that is asked.
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || !gtk_widget_get_mapped(window_)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window own = GDK_WINDOW_XID(gdk_window);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // Under a window manager the focus may sit on a child of the frame's client window.
  for (int depth = 0; focus > PointerRoot && depth < 8; ++depth) {
    if (focus == own) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

bool MainWindow::mapped() const { return gtk_widget_get_mapped(window_) != FALSE; }

void MainWindow::request_close() {
  // Sends delete-event exactly as a window manager's close does.
  gtk_window_close(GTK_WINDOW(window_));
}

void MainWindow::deliver_event(const std::string& name, const std::string& payload_json) {
  // Both go in as JSON string literals, so no text of an event can become script.
  const std::string script =
      fmt::format("window.__quorBridgeDeliver && window.__quorBridgeDeliver({}, {});", Json(name).dump(),
                  Json(payload_json).dump());
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::run_function(const std::string& body, std::function<void(Result<Json>)> done) {
  auto* boxed = new std::function<void(Result<Json>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      web_view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<Json>)>> finish(static_cast<std::function<void(Result<Json>)>*>(data));
        GError* raw_error = nullptr;
        auto value = adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                 &raw_error));
        GErrorPtr error(raw_error);
        if (error) {
          (*finish)(std::unexpected(std::string(error->message)));
          return;
        }
        (*finish)(value_to_json(value.get()));
      },
      boxed);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  return me->callbacks_.close_requested && me->callbacks_.close_requested() ? TRUE : FALSE;
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (me->callbacks_.focus_changed) me->callbacks_.focus_changed(true);
  return FALSE;
}

gboolean MainWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (me->callbacks_.focus_changed) me->callbacks_.focus_changed(false);
  return FALSE;
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  PageCall call;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    call.message = text ? text.get() : "";
  }
  const char* uri = webkit_web_view_get_uri(me->web_view_);
  call.page_uri = uri ? uri : "";
  call.reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  if (me->callbacks_.page_call) me->callbacks_.page_call(std::move(call));
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // The view shows our pages only: a page from elsewhere would have the bridge in reach. Links
  // out go to the browser through the page's own command.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (is_asset_url(target) || target == "about:blank") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (event == WEBKIT_LOAD_COMMITTED && me->callbacks_.page_replaced) me->callbacks_.page_replaced();
  if (event == WEBKIT_LOAD_FINISHED && me->report_first_paint_) {
    me->report_first_paint_ = false;
    me->run_function(first_paint_probe, [](Result<Json> at) {
      if (at && at->is_number())
        std::fprintf(stderr, "quor bench: first-paint-epoch-ms %.1f\n", at->get<double>());
    });
    const char* snapshot_file = std::getenv(snapshot_env);
    const std::string snapshot_path = snapshot_file ? snapshot_file : "";
    const std::string probe = std::string("const withSnapshot = ") + (snapshot_path.empty() ? "false" : "true") +
                              ";\n" + report_paint_probe;
    me->run_function(probe, [draws = watch_frame_draws(me->web_view_), snapshot_path](Result<Json> painted) {
      if (!painted || !painted->is_object()) {
        draws->told = true;  // nothing to tell: the draws stop being kept
        return;
      }
      const Json& p = *painted;
      std::fprintf(stderr, "quor bench: navigation-epoch-ms %.1f\n", p.value("navigation", 0.0));
      if (!snapshot_path.empty() && p.contains("snapshot") && p["snapshot"].is_string()) {
        const std::string& page = p["snapshot"].get_ref<const std::string&>();
        std::ofstream(snapshot_path, std::ios::binary | std::ios::trunc) << page;
      }
      draws->by = p.value("by", std::string("?"));
      draws->frame = p.value("frame", 0.0);
      tell_report_if_drawn(*draws);
    });
  }
}

}  // namespace quor::platform::gtk
