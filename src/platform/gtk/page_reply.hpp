// One pending answer to a bridge call of the page. It is answered and released on the main
// thread whichever thread lets go of it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"

namespace quor::platform::gtk {

class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Main thread only: resolves the page's message with the text.
  void send(const std::string& text);

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace quor::platform::gtk
