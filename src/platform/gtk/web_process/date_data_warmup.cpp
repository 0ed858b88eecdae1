// A module WebKit loads into the dashboard's web process. The script engine loads its locale and
// calendar data (tens of milliseconds) at the first date any engine instance formats, and keeps
// it for the whole process. Left to the page, that load runs on the page's one thread while the
// first report waits behind it; here it runs on a thread of its own as the page is created, and
// the page's first date costs what any later one does.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <system_error>
#include <thread>

namespace {

constexpr const char* first_date =
    "new Date().toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' })";

void load_date_data() {
  // An engine instance of its own: a context serves only the thread that made it.
  JSCContext* context = jsc_context_new();
  if (JSCValue* value = jsc_context_evaluate(context, first_date, -1)) g_object_unref(value);
  g_object_unref(context);
}

// At the page's creation, when the process has finished setting itself up: the engine fixes its
// settings as its first instance starts.
void on_page_created(WebKitWebExtension* extension, WebKitWebPage*, gpointer) {
  g_signal_handlers_disconnect_by_func(extension, reinterpret_cast<gpointer>(on_page_created), nullptr);
  // Detached: it ends by itself in a few tens of milliseconds, and a process that exits first
  // has no use for it. Without a thread the page loads the data itself, as it would anyway.
  try {
    std::thread(load_date_data).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
