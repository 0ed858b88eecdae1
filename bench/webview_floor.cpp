// The least a desktop web view costs on this machine: one GTK 3 window holding one web view
// that loads a page from a scheme of its own, software-rendered as the program is. The desktop
// bench runs it next to the program and reads the same figures from both.
//
//   webview_floor            a blank page
//   webview_floor DIR        DIR/index.html with DIR/style.css beside it (the bench puts a static
//                            copy of the painted report there: what the page costs with no script)
//
// Like the program's window it opens visible at 1080 x 720, a close request only hides it, and
// SIGUSR1 shows it again (the bench's summon). On standard error it prints, in the program's own
// format so the bench reads both with one pattern, the time of the page's first frame, the time the
// window draws the first frame after the page has loaded (its "report"), and the navigation's
// start (epoch ms).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* window_title = "webview floor";
constexpr const char* blank_page =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>floor</title>"
    "<style>html,body{margin:0;height:100%;background:#0f0c08}</style></head><body></body></html>";
constexpr const char* first_frame_probe =
    "return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "done(performance.timeOrigin + performance.now()))));";
// The frame that shows the loaded page: the callback runs as its rendering update starts, and the
// window's first draw after that puts it on screen, as the program's own watch counts its report.
constexpr const char* loaded_frame_watch = R"js((() => {
  window.__floorLoadedFrame = new Promise((done) => addEventListener('load', () => requestAnimationFrame(() =>
    done(performance.timeOrigin + performance.now()))));
})();)js";
constexpr const char* loaded_frame_probe =
    "const t = await window.__floorLoadedFrame; return [t, performance.timeOrigin];";

std::string page_dir;

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (page_dir.empty()) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(blank_page, static_cast<gssize>(std::strlen(blank_page)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(blank_page)), "text/html");
    g_object_unref(stream);
    return;
  }
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool css = path == "/style.css";
  gchar* text = nullptr;
  gsize length = 0;
  const std::string file = page_dir + (css ? "/style.css" : "/index.html");
  if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s", file.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(text, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), css ? "text/css" : "text/html");
  g_object_unref(stream);
}

// The probe's value, or null after saying why there is none.
JSCValue* probe_value(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!error) return value;
  std::fprintf(stderr, "webview floor: %s\n", error->message);
  g_error_free(error);
  return nullptr;
}

void on_first_frame(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = probe_value(view, result);
  if (!value) return;
  if (jsc_value_is_number(value)) std::fprintf(stderr, "quor bench: first-paint-epoch-ms %.1f\n", jsc_value_to_double(value));
  g_object_unref(value);
}

// The window's draws from the load on, and the loaded frame's start once the page has said it:
// the first draw from that start on is the frame's time, whichever of the two came first.
std::vector<double> draws;
double loaded_frame = -1;
bool told = false;

void tell_if_drawn() {
  if (told || loaded_frame < 0) return;
  // The page's clock reads whole milliseconds.
  const auto drawn = std::ranges::find_if(draws, [](double t) { return t >= loaded_frame - 1.0; });
  if (drawn == draws.end()) return;
  told = true;
  std::fprintf(stderr, "quor bench: report-painted-epoch-ms %.1f %s\n", *drawn, page_dir.empty() ? "blank" : "snapshot");
}

gboolean on_drawn(GtkWidget*, cairo_t*, gpointer) {
  if (told) return FALSE;
  draws.push_back(static_cast<double>(g_get_real_time()) / 1000.0);
  tell_if_drawn();
  return FALSE;
}

void on_loaded_frame(GObject* view, GAsyncResult* result, gpointer) {
  JSCValue* value = probe_value(view, result);
  if (!value) {
    told = true;
    return;
  }
  if (jsc_value_is_array(value)) {
    JSCValue* frame = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* navigation = jsc_value_object_get_property_at_index(value, 1);
    std::fprintf(stderr, "quor bench: navigation-epoch-ms %.1f\n", jsc_value_to_double(navigation));
    loaded_frame = jsc_value_to_double(frame);
    tell_if_drawn();
    g_object_unref(frame);
    g_object_unref(navigation);
  }
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_connect_after(view, "draw", G_CALLBACK(on_drawn), nullptr);
  webkit_web_view_call_async_javascript_function(view, first_frame_probe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_first_frame, nullptr);
  webkit_web_view_call_async_javascript_function(view, loaded_frame_probe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_loaded_frame, nullptr);
}

gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

gboolean show_again(gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(GTK_WINDOW(window));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) page_dir = argv[1];

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), window_title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 720);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);
  g_unix_signal_add(SIGUSR1, show_again, window);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* watch = webkit_user_script_new(loaded_frame_watch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, watch);
  webkit_user_script_unref(watch);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
