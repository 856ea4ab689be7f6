#pragma once
// HttpClient over libcurl: one client shared by the whole program, whose
// transfers all run on one curl multi handle driven by one thread, so many
// downloads proceed at once without a thread each.
//
// Only http and https are spoken. Redirects are followed here rather than by
// curl so that the caller's headers (which may carry credentials) are sent only
// to the origin they were configured for, and so that an https document is
// never fetched in the clear: a redirect from https to http is refused.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/http/http_client.hpp"

namespace brumo_vpm::http {

struct HttpClientConfig {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(60);
  // A transfer that receives nothing for this long fails.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
  // The whole request, body included.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(600);
  int max_redirects = 10;
  std::string user_agent = "QUELB";
  // The proxy for every request ("http://host:port"); nullopt takes it from
  // the environment as curl does (http_proxy, https_proxy, no_proxy).
  std::optional<std::string> proxy;
  // PEM certificates to trust instead of the system's store, for a network
  // with its own certificate authority.
  std::optional<std::string> ca_certificates_pem;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientConfig config = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  base::IoResult<Response> request(const Request& request) const override;

  // The program's end: every transfer under way ends now, its reader getting
  // an error, and every request from now on fails at once. A server that
  // trickles or sends nothing holds nobody up.
  void shut_down();

  struct Engine;

 private:
  HttpClientConfig config_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace brumo_vpm::http
