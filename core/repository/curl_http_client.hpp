#pragma once
// HttpClient over libcurl: one client shared by the whole program, whose
// transfers all run on one curl multi handle driven by one thread, so many
// downloads proceed at once without a thread each.
//
// Only http and https are spoken. Redirects are followed here rather than by
// curl so that the caller's headers (which may carry credentials) are sent only
// to the origin they were configured for; a hop to another origin goes without
// them.

#include <chrono>
#include <memory>
#include <string>

#include "core/repository/http_client.hpp"

namespace brumo_vpm::repository {

struct HttpClientConfig {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(60);
  // A transfer that receives nothing for this long fails.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
  // The whole request, body included.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(600);
  int max_redirects = 10;
  std::string user_agent = "QUELB";
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientConfig config = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  base::IoResult<std::unique_ptr<BodyReader>> get(std::string_view url, const HeaderList& headers) const override;
  base::IoResult<EtagResult> get_with_etag(std::string_view url, const HeaderList& headers,
                                           const std::optional<std::string>& etag) const override;

  struct Engine;

 private:
  struct Response;
  base::IoResult<Response> request(std::string_view url, const HeaderList& headers,
                                   const std::optional<std::string>& etag) const;

  HttpClientConfig config_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace brumo_vpm::repository
