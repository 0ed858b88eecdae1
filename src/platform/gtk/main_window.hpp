// One application window: a GTK window holding the web view that shows a page of the asset
// scheme with the bridge script injected. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embedded/app_context.hpp"
#include "platform/gtk/page_reply.hpp"
#include "platform/types.hpp"

namespace quor::platform::gtk {

// A bridge call as the page posted it.
struct PageCall {
  std::string message;   // JSON text {cmd, args}
  std::string page_uri;  // the address of the page that posted it
  std::shared_ptr<PageReply> reply;
};

struct WindowCallbacks {
  std::function<bool()> close_requested;  // gives whether the close was prevented
  std::function<void(bool focused)> focus_changed;
  std::function<void(PageCall)> page_call;
  std::function<void()> page_replaced;  // a new document took over, its listeners gone
};

class MainWindow {
 public:
  MainWindow(WebKitWebContext* context, const embedded::WindowDefinition& definition,
             std::span<const std::uint8_t> icon_rgba, WindowCallbacks callbacks,
             const std::vector<std::string>& page_start_calls = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // With the desktop's activation token of the input that asked for it, when there is one, so
  // that the window may come to the front.
  void show(const std::string& activation_token = {});
  void hide();
  Result<> focus();
  bool visible() const;
  bool focused() const;
  bool mapped() const;
  // A close request as the window manager sends it.
  void request_close();

  void deliver_event(const std::string& name, const std::string& payload_json);
  // Runs the body as an async function in the page; done gets its value as JSON.
  void run_function(const std::string& body, std::function<void(Result<Json>)> done);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  WindowCallbacks callbacks_;
  GtkWidget* window_ = nullptr;  // owned: destroyed with this
  WebKitWebView* web_view_ = nullptr;  // owned by the window
  bool report_first_paint_ = false;
};

}  // namespace quor::platform::gtk
