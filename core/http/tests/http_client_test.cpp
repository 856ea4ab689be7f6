#include "core/http/curl_http_client.hpp"

#include <fstream>
#include <future>
#include <random>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/connect_proxy.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace brumo_vpm::http {
namespace {

using base::IoErrorKind;
using base::testing::HttpRequest;
using base::testing::HttpResponse;
using base::testing::HttpServer;
using base::testing::Transport;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The headers the caller chose, without the ones curl adds itself.
std::vector<std::pair<std::string, std::string>> custom_headers(const HttpRequest& request) {
  std::vector<std::pair<std::string, std::string>> custom;
  for (const auto& header : request.headers) {
    if (header.first == "Host" || header.first == "User-Agent" || header.first == "Accept") continue;
    custom.push_back(header);
  }
  return custom;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static HttpClientConfig test_config() {
    HttpClientConfig config;
    config.connect_timeout = std::chrono::seconds(5);
    config.read_timeout = std::chrono::seconds(10);
    config.request_timeout = std::chrono::seconds(60);
    config.proxy = "";  // whatever the machine's environment says
    return config;
  }

  base::IoResult<std::string> fetch(const std::string& url, const HeaderList& headers = {}) {
    auto body = client.get(url, headers);
    if (!body) return std::unexpected(body.error());
    return read_body(**body, std::size_t{64} << 20);
  }

  HttpServer server;
  CurlHttpClient client{test_config()};
};

TEST_F(HttpClientTest, SendsHeadersInGivenOrderAndTheTagLast) {
  server.on("/doc", HttpResponse::ok("{}"));
  HeaderList headers{{"X-B", "2"}, {"Authorization", "Bearer t"}, {"x-a", " spaced "}, {"X-Empty", ""}};
  auto result = client.get_with_etag(server.url("/doc"), headers, std::string("\"v1\""));
  ASSERT_TRUE(result) << result.error().describe();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/doc");
  EXPECT_EQ(custom_headers(requests[0]),
            (std::vector<std::pair<std::string, std::string>>{{"X-B", "2"},
                                                              {"Authorization", "Bearer t"},
                                                              {"x-a", "spaced"},
                                                              {"X-Empty", ""},
                                                              {"If-None-Match", "\"v1\""}}));
}

TEST_F(HttpClientTest, EmptyTagIsSentAsEmptyIfNoneMatch) {
  server.on("/doc", HttpResponse::ok("{}"));
  ASSERT_TRUE(client.get_with_etag(server.url("/doc"), {}, std::string()));
  EXPECT_EQ(server.requests().at(0).header("If-None-Match"), "");
}

TEST_F(HttpClientTest, HeadersThatHttpDoesNotAllowAreRefusedBeforeSending) {
  struct Row {
    std::string name;
    std::string value;
  } rows[] = {
      {"", "v"},
      {"Bad Name", "v"},
      {"X:Y", "v"},
      {"X\r\nInjected", "v"},
      {"Caf\xC3\xA9", "v"},
      {"X-Token", "a\r\nInjected: 1"},
      {"X-Token", "a\nb"},
      {"X-Token", "a\rb"},
      {"X-Token", std::string("a\0b", 3)},
      {"X-Token",
       "a\x01"
       "b"},
      {"X-Token",
       "a\x1F"
       "b"},
      {"X-Token",
       "a\x7F"
       "b"},
  };
  server.on("/doc", HttpResponse::ok("{}"));
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.name) + " " + ::testing::PrintToString(row.value));
    auto result = client.get(server.url("/doc"), {{"X-Fine", "1"}, {row.name, row.value}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::NotFound);
    if (!row.value.empty() && row.value != "v") {
      EXPECT_EQ(result.error().message().find(row.value), std::string::npos) << "the value may be a secret";
    }
  }
  auto tag = client.get_with_etag(server.url("/doc"), {}, std::string("a\r\nX-Injected: 1"));
  ASSERT_FALSE(tag);
  EXPECT_TRUE(server.requests().empty());

  // Tabs, blanks and bytes from 0x80 up are field content HTTP allows.
  auto allowed = client.get(server.url("/doc"), {{"X-Token", "a\tb c\xC3\xA9"}});
  ASSERT_TRUE(allowed) << allowed.error().describe();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Token"), "a\tb c\xC3\xA9");
}

TEST_F(HttpClientTest, StatusHandling) {
  struct Row {
    int status;
    std::optional<std::string> sent_tag;
    const char* outcome;  // "body", "not modified" or "error"
  } rows[] = {
      {200, std::nullopt, "body"},    {204, std::nullopt, "body"},  {304, std::nullopt, "body"},
      {304, "\"t\"", "not modified"}, {302, std::nullopt, "body"},  {400, std::nullopt, "error"},
      {404, "\"t\"", "error"},        {500, std::nullopt, "error"}, {599, std::nullopt, "error"},
      {200, "\"t\"", "body"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + (row.sent_tag ? " with tag" : ""));
    std::string path = "/status" + std::to_string(row.status);
    HttpResponse response = HttpResponse::status_only(row.status);  // a 302 without Location
    if (row.status != 204 && row.status != 304) response.body = "payload";
    server.on(path, response);
    auto result = client.get_with_etag(server.url(path), {}, row.sent_tag);
    if (std::string_view(row.outcome) == "error") {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), IoErrorKind::NotFound);
      EXPECT_NE(result.error().message().find(std::to_string(row.status)), std::string::npos)
          << result.error().message();
      continue;
    }
    ASSERT_TRUE(result) << result.error().describe();
    if (std::string_view(row.outcome) == "not modified") {
      EXPECT_TRUE(std::holds_alternative<NotModified>(*result));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<EtagResponse>(*result));
    auto body = read_body(*std::get<EtagResponse>(*result).body, 1000);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, response.body);
  }
}

TEST_F(HttpClientTest, EntityTagOfTheResponse) {
  struct Row {
    const char* name;
    base::testing::HttpHeaders headers;
    std::optional<std::string> etag;
  } rows[] = {
      {"quoted", {{"ETag", "\"abc\""}}, "\"abc\""},
      {"weak, lower-case name", {{"etag", "W/\"x\""}}, "W/\"x\""},
      {"empty", {{"ETag", ""}}, ""},
      {"tab inside", {{"ETag", "a\tb"}}, "a\tb"},
      {"non-ASCII", {{"ETag", "caf\xC3\xA9"}}, std::nullopt},
      {"duplicate: first counts", {{"ETag", "first"}, {"Etag", "second"}}, "first"},
      {"first is non-ASCII", {{"ETag", "\xC3\xA9"}, {"ETag", "ok"}}, std::nullopt},
      {"absent", {{"X-Other", "1"}}, std::nullopt},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = "/etag" + std::to_string(index++);
    server.on(path, HttpResponse::ok("{}", row.headers));
    auto result = client.get_with_etag(server.url(path), {}, std::nullopt);
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(std::get<EtagResponse>(*result).etag, row.etag);
  }
}

TEST_F(HttpClientTest, RedirectsKeepHeadersOnlyWithinTheOrigin) {
  HttpServer other;
  server.on("/start", HttpResponse::redirect(302, "/same"));
  server.on("/same", HttpResponse::redirect(307, other.url("/elsewhere")));
  other.on("/elsewhere", HttpResponse::redirect(301, "/final?x=1"));
  other.on("/final", HttpResponse::ok("arrived"));
  auto body = fetch(server.url("/start"), {{"Authorization", "Bearer secret"}, {"X-Repo", "1"}});
  ASSERT_TRUE(body) << body.error().describe();
  EXPECT_EQ(*body, "arrived");

  auto same = server.requests();
  ASSERT_EQ(same.size(), 2u);
  for (const auto& request : same) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.header("Authorization"), "Bearer secret");
    EXPECT_EQ(request.header("X-Repo"), "1");
  }
  auto elsewhere = other.requests();
  ASSERT_EQ(elsewhere.size(), 2u);
  EXPECT_EQ(elsewhere[1].target, "/final?x=1");
  for (const auto& request : elsewhere) {
    SCOPED_TRACE(request.target);
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("X-Repo"));
  }
}

TEST_F(HttpClientTest, RedirectsToOtherSchemesAndEndlessRedirectsFail) {
  server.on("/ftp", HttpResponse::redirect(302, "ftp://127.0.0.1/x"));
  server.on("/file", HttpResponse::redirect(301, "file:///etc/passwd"));
  server.on("/loop", HttpResponse::redirect(302, "/loop"));
  for (const char* path : {"/ftp", "/file", "/loop"}) {
    SCOPED_TRACE(path);
    auto result = client.get(server.url(path), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::NotFound);
  }
  EXPECT_EQ(server.requests_to("/loop").size(), 11u);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    auto result = client.get(url, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::NotFound);
  }
}

TEST_F(HttpClientTest, CredentialsInTheUrlBecomeBasicAuthentication) {
  server.on("/auth", HttpResponse::ok("ok"));
  std::string url = "http://user:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/auth";
  ASSERT_TRUE(fetch(url));
  auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/auth");
  EXPECT_EQ(request.header("Authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss

  auto missing = fetch("http://user:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().find("p%40ss"), std::string::npos) << missing.error().message();
}

TEST_F(HttpClientTest, BodiesArriveByteExactly) {
  struct Row {
    const char* name;
    HttpResponse response;
  } rows[] = {
      {"empty", HttpResponse::ok("")},
      {"byte-order mark", HttpResponse::ok("\xEF\xBB\xBF{}")},
      {"chunked",
       [] {
         auto r = HttpResponse::ok(random_bytes(300'000, 1));
         r.chunked = true;
         r.chunk_size = 7'777;
         return r;
       }()},
      {"slow chunks",
       [] {
         auto r = HttpResponse::ok(random_bytes(2'000, 2));
         r.chunked = true;
         r.chunk_size = 200;
         r.delay = std::chrono::milliseconds(10);
         return r;
       }()},
      {"no length, ends with the connection",
       [] {
         auto r = HttpResponse::ok(random_bytes(70'000, 3));
         r.omit_content_length = true;
         return r;
       }()},
      {"larger than the receive buffer", HttpResponse::ok(random_bytes(6'000'000, 4))},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = "/body" + std::to_string(index++);
    server.on(path, row.response);
    auto body = fetch(server.url(path));
    ASSERT_TRUE(body) << body.error().describe();
    EXPECT_TRUE(*body == row.response.body) << "sizes " << body->size() << " and " << row.response.body.size();
  }
}

TEST_F(HttpClientTest, ConcurrentDownloadsShareOneClient) {
  constexpr int kCount = 8;
  for (int i = 0; i < kCount; ++i) {
    auto response = HttpResponse::ok(random_bytes(1'500'000, 10 + i));
    response.chunked = i % 2 == 0;
    response.chunk_size = 65'536;
    server.on("/c" + std::to_string(i), response);
  }
  std::vector<std::string> bodies(kCount);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.emplace_back([&, i] {
      auto body = fetch(server.url("/c" + std::to_string(i)));
      if (body) bodies[i] = std::move(*body);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(bodies[i] == random_bytes(1'500'000, 10 + i));
  }
}

TEST_F(HttpClientTest, DroppingTheBodyCancelsTheTransfer) {
  auto response = HttpResponse::ok(random_bytes(16'000'000, 5));
  response.chunk_size = 1 << 20;
  server.on("/huge", response);
  server.on("/small", HttpResponse::ok("small"));
  {
    auto body = client.get(server.url("/huge"), {});
    ASSERT_TRUE(body);
    char buffer[1000];
    ASSERT_TRUE((*body)->read(buffer, sizeof buffer));
  }
  auto small = fetch(server.url("/small"));
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, "small");
}

TEST_F(HttpClientTest, ConnectionFailureIsAnError) {
  std::string url;
  {
    HttpServer closed;
    url = closed.url("/gone");
  }
  auto result = client.get(url, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), IoErrorKind::NotFound);
}

TEST_F(HttpClientTest, StalledBodyFailsAfterTheReadTimeout) {
  HttpClientConfig config;
  config.read_timeout = std::chrono::seconds(1);
  CurlHttpClient impatient(config);
  auto response = HttpResponse::ok("late");
  response.head_delay = std::chrono::milliseconds(2500);
  server.on("/stall", response);
  auto body = impatient.get(server.url("/stall"), {});
  ASSERT_TRUE(body);
  char buffer[16];
  auto read = (*body)->read(buffer, sizeof buffer);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("/stall"), std::string::npos) << read.error().message();
}

TEST_F(HttpClientTest, RequestAnswersEveryFinalStatusWithItsHead) {
  struct Row {
    int status;
    std::string reason;
    std::string body;
  } rows[] = {
      {200, "OK", "content"},
      {204, "No Content", ""},
      {404, "Not Found", "<html>error page</html>"},
      {503, "Try Later", "busy"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    HttpResponse response = HttpResponse::status_only(row.status);
    response.reason = row.reason;
    response.body = row.body;
    response.headers = {{"X-Version", "7"}};
    std::string path = "/status" + std::to_string(row.status);
    server.on(path, response);
    Request request;
    request.url = server.url(path);
    auto answered = client.request(request);
    ASSERT_TRUE(answered) << answered.error().describe();
    EXPECT_EQ(answered->status, row.status);
    EXPECT_EQ(answered->reason, row.reason);
    EXPECT_EQ(answered->header("x-version"), "7");
    EXPECT_EQ(answered->url, server.url(path));
    if (row.status == 204) {
      EXPECT_FALSE(answered->content_length());
    } else {
      EXPECT_EQ(answered->content_length(), row.body.size());
    }
    EXPECT_EQ(read_body(*answered->body, 1000), row.body);
  }
}

TEST_F(HttpClientTest, ContentLength) {
  struct Row {
    base::testing::HttpHeaders headers;
    std::optional<std::uint64_t> length;
  } rows[] = {
      {{}, std::nullopt},
      {{{"Content-Length", "0"}}, 0},
      {{{"content-length", "18446744073709551615"}}, 18446744073709551615u},
      {{{"Content-Length", "18446744073709551616"}}, std::nullopt},
      {{{"Content-Length", "12"}, {"Content-Length", "12"}}, 12},
      {{{"Content-Length", "12"}, {"Content-Length", "13"}}, std::nullopt},
      {{{"Content-Length", "+12"}}, std::nullopt},
      {{{"Content-Length", "12 bytes"}}, std::nullopt},
      {{{"Content-Length", ""}}, std::nullopt},
  };
  for (const auto& row : rows) {
    Response response;
    response.headers = row.headers;
    EXPECT_EQ(response.content_length(), row.length) << ::testing::PrintToString(row.headers);
  }
}

TEST_F(HttpClientTest, ServerTextInErrorsCannotStartALogLine) {
  HttpResponse response = HttpResponse::status_only(410);
  response.reason = "Gone\x1b[2J\x7f";
  server.on("/gone", response);
  auto result = client.get(server.url("/gone"), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "HTTP status 410 Gone\\u{1b}[2J\\u{7f} for " + server.url("/gone"));

  auto header = client.get(server.url("/gone"), {{"X-Bad\nName", "v"}});
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().message(), "invalid HTTP header name \"X-Bad\\nName\"");
}

TEST_F(HttpClientTest, StreamingToAFileKeepsToTheCap) {
  base::testing::TempDir dir;
  const std::string content = random_bytes(100'000, 7);
  auto chunked = HttpResponse::ok(content);
  chunked.chunked = true;
  chunked.chunk_size = 10'000;
  server.on("/declared", HttpResponse::ok(content));
  server.on("/chunked", chunked);
  struct Row {
    const char* path;
    std::uint64_t limit;
    bool fits;
    std::uint64_t most_written;  // what the sink may have received
  } rows[] = {
      {"/declared", 100'000, true, 100'000},
      {"/declared", 99'999, false, 0},  // refused on its Content-Length alone
      {"/chunked", 100'000, true, 100'000},
      {"/chunked", 99'999, false, 99'999},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.limit));
    auto response = client.get_response(server.url(row.path), {});
    ASSERT_TRUE(response) << response.error().describe();
    auto path = dir / "download.part";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    auto streamed = stream_body(*response, row.limit, [&](std::string_view bytes) -> base::IoResult<void> {
      if (!file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return base::io_error(IoErrorKind::Other, "write failed");
      }
      return {};
    });
    file.close();
    if (row.fits) {
      ASSERT_TRUE(streamed) << streamed.error().describe();
      EXPECT_EQ(*streamed, content.size());
      EXPECT_TRUE(dir.read("download.part") == content);
    } else {
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().kind(), IoErrorKind::InvalidData);
      EXPECT_LE(std::filesystem::file_size(path), row.most_written);
    }
  }
}

TEST_F(HttpClientTest, SinkFailureEndsTheTransfer) {
  server.on("/big", HttpResponse::ok(random_bytes(8'000'000, 8)));
  server.on("/small", HttpResponse::ok("small"));
  auto response = client.get_response(server.url("/big"), {});
  ASSERT_TRUE(response);
  int calls = 0;
  auto streamed = stream_body(*response, 10'000'000, [&](std::string_view) -> base::IoResult<void> {
    ++calls;
    return base::io_error(IoErrorKind::Other, "disk full");
  });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().message(), "disk full");
  EXPECT_EQ(calls, 1);
  response->body.reset();
  EXPECT_EQ(fetch(server.url("/small")), "small");
}

TEST_F(HttpClientTest, StopRequestEndsTheWaits) {
  // Nothing more comes until the test is over: only the stop can end the
  // waits (the client's read time-out would end them with another kind).
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  server.on("/slow-head", [released](const HttpRequest&) {
    released.wait();
    return HttpResponse::ok("late");
  });
  auto slow_body = HttpResponse::ok("late");
  slow_body.hold_body = released;
  server.on("/slow-body", slow_body);

  for (const char* path : {"/slow-head", "/slow-body"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    std::jthread stopper([&] {
      // Once the request is under way.
      base::testing::eventually([&] { return !server.requests_to(path).empty(); });
      stop.request_stop();
    });
    Request request;
    request.url = server.url(path);
    request.stop = stop.get_token();
    auto response = client.request(request);
    base::IoResult<std::string> body =
        response ? read_body(*response->body, 100) : base::IoResult<std::string>(std::unexpected(response.error()));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), IoErrorKind::Interrupted);
  }
  release.set_value();
}

// The program's end: a transfer waiting for its head and one waiting for body
// bytes both end at once, with an error, and nothing starts afterwards.
TEST_F(HttpClientTest, ShuttingDownEndsEveryTransferAndRefusesNewOnes) {
  std::future<base::IoResult<std::string>> head_waiting;
  std::future<base::IoResult<std::string>> body_waiting;
  // Declared after the waits, so released before they are waited for.
  struct Release {
    std::promise<void> promise;
    std::shared_future<void> released = promise.get_future().share();
    ~Release() { promise.set_value(); }
  } release;
  server.on("/slow-head", [released = release.released](const HttpRequest&) {
    released.wait();
    return HttpResponse::ok("late");
  });
  auto slow_body = HttpResponse::ok("late");
  slow_body.hold_body = release.released;
  server.on("/slow-body", slow_body);

  head_waiting = std::async(std::launch::async, [&] { return fetch(server.url("/slow-head")); });
  body_waiting = std::async(std::launch::async, [&] { return fetch(server.url("/slow-body")); });
  ASSERT_TRUE(base::testing::eventually(
      [&] { return !server.requests_to("/slow-head").empty() && !server.requests_to("/slow-body").empty(); }));
  client.shut_down();
  for (auto* waiting : {&head_waiting, &body_waiting}) {
    ASSERT_EQ(waiting->wait_for(base::testing::kPatience), std::future_status::ready);
    auto body = waiting->get();
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message().find("the HTTP client was shut down"), std::string::npos)
        << body.error().message();
  }
  auto later = fetch(server.url("/slow-body"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "the HTTP client was shut down");
  EXPECT_EQ(server.requests_to("/slow-body").size(), 1u);
}

// An https server whose certificate the client is told to trust, and a plain
// one beside it.
class HttpsTest : public HttpClientTest {
 protected:
  HttpClientConfig trusting(std::optional<std::string> proxy = "") {
    auto config = test_config();
    config.ca_certificates_pem = secure.certificate_pem();
    config.proxy = std::move(proxy);
    return config;
  }

  HttpServer secure{Transport::Tls};
};

TEST_F(HttpsTest, OnlyTrustedCertificatesAreAccepted) {
  secure.on("/doc", HttpResponse::ok("secret"));
  CurlHttpClient system_store(test_config());
  auto refused = system_store.get(secure.url("/doc"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::NotFound);

  CurlHttpClient trusting_client(trusting());
  auto body = trusting_client.get(secure.url("/doc"), {});
  ASSERT_TRUE(body) << body.error().describe();
  EXPECT_EQ(read_body(**body, 100), "secret");
}

TEST_F(HttpsTest, RedirectsMayNotLeaveHttps) {
  CurlHttpClient https_client(trusting());
  server.on("/plain", HttpResponse::ok("in the clear"));
  server.on("/up", HttpResponse::redirect(302, secure.url("/doc")));
  secure.on("/doc", HttpResponse::ok("protected"));
  secure.on("/down", HttpResponse::redirect(301, server.url("/plain")));
  secure.on("/down-later", HttpResponse::redirect(307, "/down"));
  struct Row {
    std::string url;
    std::optional<std::string> body;  // nullopt: refused
  } rows[] = {
      {secure.url("/down"), std::nullopt},
      {secure.url("/down-later"), std::nullopt},
      {server.url("/up"), "protected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto body = https_client.get(row.url, {});
    if (!row.body) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().kind(), IoErrorKind::NotFound);
      EXPECT_NE(body.error().message().find("would leave https"), std::string::npos) << body.error().message();
      continue;
    }
    ASSERT_TRUE(body) << body.error().describe();
    EXPECT_EQ(read_body(**body, 100), *row.body);
  }
  EXPECT_TRUE(server.requests_to("/plain").empty());
}

TEST_F(HttpsTest, BehindAConnectProxyTheServersAnswerCounts) {
  base::testing::ConnectProxy proxy;
  CurlHttpClient proxied(trusting(proxy.url()));
  secure.on_etag("/tagged", "\"t1\"", "document");
  secure.on("/moved", HttpResponse::redirect(302, "/tagged"));
  secure.on("/missing", HttpResponse::status_only(404));

  auto fresh = proxied.get_with_etag(secure.url("/tagged"), {}, std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error().describe();
  auto& fetched = std::get<EtagResponse>(*fresh);
  EXPECT_EQ(fetched.etag, "\"t1\"");
  EXPECT_EQ(read_body(*fetched.body, 100), "document");

  auto unchanged = proxied.get_with_etag(secure.url("/tagged"), {}, std::string("\"t1\""));
  ASSERT_TRUE(unchanged) << unchanged.error().describe();
  EXPECT_TRUE(std::holds_alternative<NotModified>(*unchanged));

  auto missing = proxied.get(secure.url("/missing"), {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("HTTP status 404"), std::string::npos) << missing.error().message();

  auto moved = proxied.get(secure.url("/moved"), {});
  ASSERT_TRUE(moved) << moved.error().describe();
  EXPECT_EQ(read_body(**moved, 100), "document");

  auto tunnels = proxy.tunnels();
  EXPECT_EQ(tunnels.size(), 5u);
  for (const auto& tunnel : tunnels) EXPECT_EQ(tunnel, "127.0.0.1:" + std::to_string(secure.port()));
  EXPECT_EQ(secure.requests().size(), 5u);
}

}  // namespace
}  // namespace brumo_vpm::http
