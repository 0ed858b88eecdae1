#include "platform/gtk/page_reply.hpp"

#include "platform/gtk/main_thread.hpp"

namespace quor::platform::gtk {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

PageReply::~PageReply() {
  if (!reply_) return;
  if (on_main_thread()) {
    webkit_script_message_reply_unref(reply_);
    return;
  }
  // WebKit's objects belong to the main thread.
  post_to_main([reply = reply_, context = context_.release()] {
    webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
  });
}

void PageReply::send(const std::string& text) {
  if (!reply_) return;
  auto value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
  webkit_script_message_reply_return_value(reply_, value.get());
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

}  // namespace quor::platform::gtk
