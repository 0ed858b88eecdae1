#include "update/https_fetch.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace quor::update {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { ::curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { ::curl_slist_free_all(list); }
};

struct Sink {
  std::vector<std::uint8_t>* body;
  std::size_t max_bytes;
  bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body->size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

bool curl_ready() {
  static const bool ready = ::curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

std::expected<FetchAnswer, std::string> https_get(const FetchRequest& request) {
  if (!request.url.starts_with("https://"))
    return std::unexpected(fmt::format("refusing {}: only https addresses are fetched", request.url));
  if (!curl_ready()) return std::unexpected("the HTTP library cannot start");
  std::unique_ptr<CURL, CurlEasyDeleter> curl(::curl_easy_init());
  if (!curl) return std::unexpected("the HTTP library cannot start");

  FetchAnswer answer;
  Sink sink{&answer.body, request.max_bytes};
  std::unique_ptr<curl_slist, CurlListDeleter> headers(
      ::curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  CURL* c = curl.get();
  ::curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  ::curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  ::curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  ::curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  ::curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  ::curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  ::curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) ::curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  ::curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  ::curl_easy_setopt(c, CURLOPT_USERAGENT, "quor-tray-updater");
  ::curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  ::curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  ::curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  ::curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  ::curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  ::curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  char error[CURL_ERROR_SIZE] = {};
  ::curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode done = ::curl_easy_perform(c);
  if (sink.too_large || done == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(fmt::format("{} is larger than {} bytes", request.url, request.max_bytes));
  if (done != CURLE_OK)
    return std::unexpected(fmt::format("{}: {}", request.url, error[0] ? error : ::curl_easy_strerror(done)));
  ::curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace quor::update
