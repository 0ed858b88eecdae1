#include "platform/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include "embedded/asset_serving.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace quor::platform::gtk {
namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& record = *static_cast<const embedded::AppContext*>(data);
  // Passed on as it arrives: the serving rules decode it, once.
  const char* path = webkit_uri_scheme_request_get_path(request);
  embedded::ServedAsset served = embedded::serve_asset(record, path ? path : "");

  const auto size = static_cast<gint64>(served.body.size());
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  // WebKit ignores a separate content type once headers are set, so both go in one set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  if (served.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", served.content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string asset_url(std::string_view page) {
  std::string url = std::string(asset_origin) + "/";
  if (page.starts_with('/')) page.remove_prefix(1);
  url += page;
  return url;
}

bool is_asset_url(std::string_view uri) { return uri.starts_with(std::string(asset_scheme) + ":"); }

void register_asset_scheme(WebKitWebContext* context, const embedded::AppContext& record) {
  webkit_web_context_register_uri_scheme(context, asset_scheme, serve_request,
                                         const_cast<embedded::AppContext*>(&record), nullptr);
  // Secure, so the page is a secure context like an https page.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        asset_scheme);
}

}  // namespace quor::platform::gtk
