// The least a desktop web view costs on this machine: one GTK 3 window holding one web view
// that loads a blank page from a scheme of its own, software-rendered as the program is. The
// desktop bench runs it next to the program and reads the same figures from both.
//
// Like the program's window it opens visible at 1080 x 720, and a close request only hides it.
// On standard error it prints the time of the page's first frame (epoch ms) in the program's
// own format, so the bench reads both with one pattern.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* window_title = "webview floor";
constexpr const char* blank_page =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>floor</title>"
    "<style>html,body{margin:0;height:100%;background:#0f0c08}</style></head><body></body></html>";
constexpr const char* first_frame_probe =
    "return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "done(performance.timeOrigin + performance.now()))));";

void serve_blank(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(blank_page, static_cast<gssize>(std::strlen(blank_page)),
                                                             nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(blank_page)), "text/html");
  g_object_unref(stream);
}

void on_first_frame(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    std::fprintf(stderr, "webview floor: %s\n", error->message);
    g_error_free(error);
    return;
  }
  if (jsc_value_is_number(value)) std::fprintf(stderr, "quor bench: first-paint-epoch-ms %.1f\n", jsc_value_to_double(value));
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, first_frame_probe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_first_frame, nullptr);
}

gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve_blank, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), window_title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 720);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://blank/");
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
