/*
 * Runs a real server on a loopback port and talks to it as pages, stray clients and hostile
 * processes would, over plain HTTP and WebSockets. A test registers its command handlers and fills
 * in a config, then starts the server, which yields the port and the token that later requests are
 * built from. A page's WebSocket goes through three stages: the upgrade with a nonce, the
 * program's hello with its proof, and the page's own proof, after which calls and events flow.
 * Many tests send one more call as a marker, since its answer shows that what was sent before it
 * has been handled.
 */
#include "app/server/server.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "app/platform/socket_owner.hpp"
#include "app/server/brotli.hpp"
#include "app/server/protocol.hpp"
#include "app/server/tests/client.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/testing/wait.hpp"

namespace quelb::server {
namespace {

using commands::CommandContext;
using commands::CommandResult;
using commands::Json;
using testing::Headers;
namespace http = testing::http;
using testing::WsClient;

// The members are destroyed in reverse order, so the server goes before the dispatcher it was
// given a pointer to, and the log capture outlasts them both. Handlers are registered on the
// dispatcher directly, in most tests before the server is started.
class ServerTest : public ::testing::Test {
 protected:
  // Takes the config by value and moves it into the server, so a test sets every option
  // beforehand. The dispatcher is replaced by the fixture's in any case, while a start-up script
  // is filled in just when the test brought none.
  void start(ServerConfig config = {}) {
    config.dispatcher = &dispatcher_;
    if (!config.startup_script) {
      config.startup_script = [](std::string_view) { return ScriptAnswer{.body = "window.START = {};"}; };
    }
    auto started = server_.start(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    info_ = *started;
    // The token is known from the sign-in address alone, the way a browser would learn it. The
    // origin must name the address in digits and the port, since the server compares it with its
    // own.
    token_ = testing::token_of(info_.auth_url);
    origin_ = "http://127.0.0.1:" + std::to_string(info_.port);
  }

  // A connection of the page, signed in.
  WsClient connect() {
    // The sign-in has been decided by the time the constructor returns. On failure the message
    // shows how far it got: the refused upgrade's status, the program's hello or the answer to the
    // sign-in.
    WsClient client(info_.port, testing::SignIn{token_}, origin_);
    EXPECT_TRUE(client.signed_in()) << client.refused_status() << " " << client.hello() << " "
                                    << client.signed_in_answer();
    return client;
  }

  // A connection that has taken the program's hello and has not signed in.
  WsClient greeted() {
    // Each call brings a fresh nonce. The hello is read here, so the next thing a test receives on
    // this connection is whatever the server does about the missing or wrong sign-in.
    WsClient client(info_.port, testing::hello_protocols(testing::fresh_nonce()), origin_);
    EXPECT_TRUE(client.open()) << client.refused_status();
    EXPECT_TRUE(client.receive().value_or("").starts_with(R"({"type":"hello",)"));
    return client;
  }

  base::ScopedLogCapture log_;
  commands::Dispatcher dispatcher_{{.version = "1.1.10", .workers = 4}};
  Server server_;
  StartInfo info_;
  std::string token_, origin_;
};

TEST_F(ServerTest, StartsOnLoopbackWithATokenInTheAuthUrl) {
  start();
  EXPECT_EQ(info_.base_url, "http://127.0.0.1:" + std::to_string(info_.port));
  EXPECT_EQ(info_.auth_url, info_.base_url + "/auth?token=" + token_);
  // 64 hexadecimal digits carry 256 bits, the same form that the nonces of the sign-in have.
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The token goes to the page in the fragment, which no browser sends to a
// server, and never in a cookie, which browsers send to every port of the host.
TEST_F(ServerTest, AuthSendsThePageToTheStartPageWithTheTokenInItsFragment) {
  // The callback holds this string by reference and is asked on each sign-in, so changing the
  // string after the start changes where the next redirect leads.
  std::string start_page = "/setup/appearance/";
  ServerConfig config;
  config.start_page = [&] { return start_page; };
  start(std::move(config));
  for (const std::string page : {"/setup/appearance/", "/projects/"}) {
    SCOPED_TRACE(page);
    start_page = page;
    auto signed_in = testing::http_get(info_.port, "/auth?token=" + token_);
    EXPECT_EQ(signed_in.status, 303u);
    EXPECT_EQ(signed_in.header(http::field::location), page + "#token=" + token_);
    EXPECT_EQ(signed_in.header(http::field::cache_control), "no-store");
    EXPECT_EQ(signed_in.header(http::field::set_cookie), "");
  }
}

TEST_F(ServerTest, ServesThePageWithoutACredential) {
  start();
  auto signed_in = testing::http_get(info_.port, "/auth?token=" + token_);
  // Without a configured start page the redirect leads to the root.
  EXPECT_EQ(signed_in.header(http::field::location), "/#token=" + token_);

  auto page = testing::http_get(info_.port, "/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.header(http::field::content_type), "text/html; charset=utf-8");
  EXPECT_NE(page.response.body().find("The front end is not built yet."), std::string::npos);
  // No answer header may invite other origins to read the page, so any field of the Access-Control
  // family is a failure, whatever its value.
  for (const auto& field : page.response) {
    EXPECT_FALSE(std::string(field.name_string()).starts_with("Access-Control")) << field.name_string();
  }
}

// The start-up script is for the signed-in page alone: it comes with the
// sign-in that asks for it, and nowhere else.
TEST_F(ServerTest, HandsTheStartupScriptToASignInThatAsksForIt) {
  ServerConfig config;
  std::vector<std::string> targets;
  // Captured by reference like the list of targets, so each row can change what the script
  // callback answers while the server is running.
  unsigned status = 200;
  config.startup_script = [&](std::string_view target) {
    targets.emplace_back(target);
    return ScriptAnswer{.status = status, .content_type = "application/javascript", .body = "globalThis.info = \"1\""};
  };
  start(std::move(config));
  struct Row {
    bool asks;
    unsigned status;
    std::string answer;
  };
  // A script answer other than 200 does not spoil the sign-in: the third row is signed in like the
  // second, just without the startup member. In the first row the script's quotes arrive escaped,
  // as it travels inside a JSON string.
  const Row rows[] = {
      {true, 200, R"({"type":"signed-in","startup":"globalThis.info = \"1\""})"},
      {false, 200, R"({"type":"signed-in"})"},
      {true, 404, R"({"type":"signed-in"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer + (row.asks ? " asked" : ""));
    status = row.status;
    WsClient client(info_.port, testing::SignIn{token_, row.asks}, origin_);
    EXPECT_EQ(client.signed_in_answer(), row.answer);
  }
  // Two of the three rows ask for the script, so the callback has run twice; the sign-in that did
  // not ask must not have run it. This stands before the plain requests below, which get 404 with
  // the token as well as without it.
  EXPECT_EQ(targets, (std::vector<std::string>{"/global-info.js", "/global-info.js"}));
  for (const Headers& headers : {Headers{}, Headers{{"Authorization", "Bearer " + token_}}}) {
    EXPECT_EQ(testing::http_get(info_.port, "/global-info.js", headers).status, 404u);
  }
}

// Assets stored brotli-compressed, as the embedded front end keeps them.
class CompressedAssets final : public AssetProvider {
 public:
  // The order of the members matters: the compressed forms further down are made from these texts
  // by their initializers, and the broken one from the compressed document, so each must be
  // declared after what it is made from.
  std::string document = "<!doctype html><html><head><title>t</title></head><body><div id=\"app\"></div></body></html>";
  std::string script = "export const x = 1;";
  std::string style = "body { margin: 0 }";
  std::string data = R"({"a":1})";
  // Covers the kinds of asset the server treats differently: a document and a script stored
  // compressed, a style sheet stored plain and marked immutable, plain data without that mark, and
  // a stream that cannot be decoded. Any other path is unknown, which the server answers with 404.
  std::optional<Asset> find(std::string_view path) const override {
    if (path == "/" || path == "/index.html") return stored(document_br_, "text/html; charset=utf-8", document.size());
    if (path == "/assets/x.js") return stored(script_br_, "text/javascript; charset=utf-8", script.size());
    if (path == "/assets/x.css") return Asset{.content_type = "text/css", .body = style, .immutable = true};
    if (path == "/assets/x.json") return Asset{.content_type = "application/json", .body = data};
    if (path == "/assets/broken.js") return stored(broken_, "text/javascript; charset=utf-8", 10);
    return std::nullopt;
  }

 private:
  static std::string compress(const std::string& text) {
    // The buffer starts at the encoder's upper bound for this input. The size goes in as the room
    // there is and comes back as the bytes written, to which the string is then cut.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
  }
  static Asset stored(const std::string& body, std::string_view type, std::size_t size) {
    return Asset{.content_type = type, .body = body, .content_encoding = "br", .decoded_size = size};
  }
  std::string document_br_ = compress(document);
  std::string script_br_ = compress(script);
  // The first half of a valid stream: it begins well and never reaches its end, so decoding it has
  // to fail.
  std::string broken_ = document_br_.substr(0, document_br_.size() / 2);
};

TEST_F(ServerTest, ServesCompressedAssetsAsStoredOrDecodedByWhatTheClientAccepts) {
  auto assets = std::make_shared<CompressedAssets>();
  ServerConfig config;
  config.assets = assets;
  start(std::move(config));
  struct Row {
    std::string accept;
    std::string encoding;  // empty: sent decoded
  };
  // The coding must be named as a whole token: the last row has names that merely contain the
  // letters br, and is sent the decoded text. A quality value behind the name does no harm.
  const Row rows[] = {
      {"gzip, deflate, br, zstd", "br"}, {"br;q=1.0", "br"}, {"gzip", ""}, {"", ""}, {"brotli, xbr", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("accepting \"" + row.accept + "\"");
    Headers headers;
    if (!row.accept.empty()) headers.emplace_back("Accept-Encoding", row.accept);
    auto answer = testing::http_get(info_.port, "/assets/x.js", headers);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header(http::field::content_encoding), row.encoding);
    // The header is expected on the decoded answers too, because a cache must know that another
    // client could get other bytes from the same address.
    EXPECT_EQ(answer.header(http::field::vary), "Accept-Encoding");
    EXPECT_EQ(row.encoding.empty() ? answer.response.body() : *brotli_decompress(answer.response.body()),
              assets->script);
  }
  // This request names no accepted coding, so the server has to decode the half stream itself. It
  // must answer with an error and not with the part that could be decoded.
  auto broken = testing::http_get(info_.port, "/assets/broken.js");
  EXPECT_EQ(broken.status, 500u);
}

// The nonce of a document answer: from its policy, which must be the fixed
// policy around it, and from the meta element in its body, which must agree.
std::string nonce_of(const testing::HttpResult& page, bool with_body = true) {
  // Returns the nonce, or an empty string after recording a failure when the policy has another
  // shape. A HEAD answer has no body to compare with, so its caller passes false for the second
  // argument.
  const std::string policy(page.response["Content-Security-Policy"]);
  const std::string before = "default-src 'self'; style-src 'self' 'nonce-";
  const std::string after = "'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  // The length is checked as well, since the subtraction below would wrap around if the two fixed
  // parts overlapped in a policy that is too short.
  if (!policy.starts_with(before) || !policy.ends_with(after) || policy.size() < before.size() + after.size()) {
    ADD_FAILURE() << "unexpected policy: " << policy;
    return {};
  }
  std::string nonce = policy.substr(before.size(), policy.size() - before.size() - after.size());
  auto bytes = base::base64_decode(nonce);
  EXPECT_TRUE(bytes.has_value() && bytes->size() == 16) << nonce;
  if (with_body) {
    // The text looked for reaches from the head tag to the title, so the meta element must be the
    // first thing in the head, ahead of anything that a browser might apply the policy to.
    EXPECT_NE(page.response.body().find("<head><meta property=\"csp-nonce\" content=\"" + nonce + "\"><title>"),
              std::string::npos)
        << page.response.body();
  }
  return nonce;
}

TEST_F(ServerTest, EveryDocumentAnswerCarriesAFreshStyleNonceInItsPolicyAndItsHead) {
  auto assets = std::make_shared<CompressedAssets>();
  ServerConfig config;
  config.assets = assets;
  start(std::move(config));
  std::set<std::string> nonces;
  // A nonce of 16 bytes is 24 characters in base64 whatever its value, so every answer has the
  // same length. That lets the last one stand for the length which the HEAD answer below must
  // announce.
  std::size_t length = 0;
  // Whatever the client accepts, the document goes out decoded, since its
  // stored bytes lack the nonce, and never to a cache.
  for (const std::string target : {"/", "/index.html", "/"}) {
    for (const std::string accept : {"br", ""}) {
      SCOPED_TRACE(target + " accepting \"" + accept + "\"");
      Headers headers;
      if (!accept.empty()) headers.emplace_back("Accept-Encoding", accept);
      auto page = testing::http_get(info_.port, target, headers);
      EXPECT_EQ(page.status, 200u);
      EXPECT_EQ(page.header(http::field::content_type), "text/html; charset=utf-8");
      EXPECT_EQ(page.header(http::field::content_encoding), "");
      EXPECT_EQ(page.header(http::field::cache_control), "no-store");
      nonces.insert(nonce_of(page));
      length = page.response.body().size();
    }
  }
  // Three targets, each asked for with two Accept-Encoding values, make six answers; a nonce used
  // twice would leave the set smaller.
  EXPECT_EQ(nonces.size(), 6u);

  auto head = testing::http_request(info_.port, http::verb::head, "/");
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.response.body().empty());
  EXPECT_EQ(head.header(http::field::content_length), std::to_string(length));
  EXPECT_EQ(head.header(http::field::cache_control), "no-store");
  // The HEAD answer draws a nonce of its own, so its policy must not repeat one that a page was
  // already given.
  EXPECT_FALSE(nonces.contains(nonce_of(head, false)));
}

// Fetches one asset of each kind and compares the headers that differ between them. The bodies are
// compared first, so that a header is not judged on an answer that went wrong.
TEST_F(ServerTest, OnlyTheDocumentHasAContentPolicyOnlyImmutableFilesAreKeptAndNoResponseIsSniffed) {
  auto assets = std::make_shared<CompressedAssets>();
  ServerConfig config;
  config.assets = assets;
  start(std::move(config));
  auto page = testing::http_get(info_.port, "/");
  EXPECT_FALSE(nonce_of(page).empty());
  auto script = testing::http_get(info_.port, "/assets/x.js");
  auto style = testing::http_get(info_.port, "/assets/x.css");
  auto data = testing::http_get(info_.port, "/assets/x.json");
  EXPECT_EQ(script.response.body(), assets->script);
  EXPECT_EQ(style.response.body(), assets->style);
  EXPECT_EQ(data.response.body(), assets->data);
  EXPECT_EQ(page.response["X-Content-Type-Options"], "nosniff");
  // Only a file that its provider calls immutable may be kept by a browser.
  EXPECT_EQ(style.header(http::field::cache_control), "public, max-age=31536000, immutable");
  EXPECT_EQ(script.header(http::field::cache_control), "");
  EXPECT_EQ(data.header(http::field::cache_control), "");
  // The last two are 404 answers: refusing to let a browser guess the type holds for errors too,
  // and the policy belongs to the document alone.
  for (const auto& answer : {script, style, data, testing::http_get(info_.port, "/missing"),
                             testing::http_get(info_.port, "/global-info.js")}) {
    SCOPED_TRACE(answer.status);
    EXPECT_EQ(answer.response["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(answer.response["Content-Security-Policy"], "");
  }
}

TEST(Brotli, DecodesOneWholeStreamOnly) {
  // So many equal letters shrink to a tiny stream, so the room needed for the result cannot be
  // guessed from the size of the input.
  const std::string text(100000, 'q');
  std::string compressed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = compressed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(compressed.data())));
  compressed.resize(size);
  EXPECT_EQ(brotli_decompress(compressed), text);     // grows its buffer
  EXPECT_EQ(brotli_decompress(compressed, 3), text);  // a wrong hint only costs time
  // One byte short, the stream never ends, and one byte over, something follows its end. Both give
  // no result, not a partial one.
  EXPECT_EQ(brotli_decompress(compressed.substr(0, compressed.size() - 1)), std::nullopt);
  EXPECT_EQ(brotli_decompress(compressed + "x"), std::nullopt);
  EXPECT_EQ(brotli_decompress("not brotli at all"), std::nullopt);
}

TEST_F(ServerTest, RefusesRequestsWithoutTheRightTokenHostOriginOrMethod) {
  start();
  const std::string port = std::to_string(info_.port);
  // An empty host leaves the client's usual Host header in place, and a dash sends none. Extra
  // headers are added to the usual ones, which is how a row with a Host header of its own comes to
  // send two.
  struct Row {
    std::string name;
    http::verb method;
    std::string target;
    Headers headers;
    std::string host;
    unsigned status;
  };
  // As long as the real token, so the refusal is for its content and not for its length.
  const std::string wrong_token(64, '0');
  const Row rows[] = {
      {"page", http::verb::get, "/", {}, "", 200},
      {"page from our own origin", http::verb::get, "/", {{"Origin", origin_}}, "", 200},
      {"script, with the token", http::verb::get, "/global-info.js", {{"Authorization", "Bearer " + token_}}, "", 404},
      {"script, token in a cookie",
       http::verb::get,
       "/global-info.js",
       {{"Cookie", "quelb-session-" + port + "=" + token_}},
       "",
       404},
      {"wrong token", http::verb::get, "/auth?token=" + wrong_token, {}, "", 403},
      {"no token", http::verb::get, "/auth", {}, "", 403},
      {"token as another key", http::verb::get, "/auth?xtoken=" + token_, {}, "", 403},
      {"host by name", http::verb::get, "/", {}, "localhost:" + port, 403},
      {"host without port", http::verb::get, "/", {}, "127.0.0.1", 403},
      {"host of another port", http::verb::get, "/auth?token=" + token_, {}, "127.0.0.1:1", 403},
      {"no host", http::verb::get, "/", {}, "-", 403},
      {"foreign origin, sign-in",
       http::verb::get,
       "/auth?token=" + token_,
       {{"Origin", "http://evil.example"}},
       "",
       403},
      {"foreign origin, page", http::verb::get, "/", {{"Origin", "http://evil.example"}}, "", 403},
      {"null origin", http::verb::get, "/auth?token=" + token_, {{"Origin", "null"}}, "", 403},
      {"origin of another port", http::verb::get, "/", {{"Origin", "http://127.0.0.1:1"}}, "", 403},
      {"origin by name", http::verb::get, "/", {{"Origin", "http://localhost:" + port}}, "", 403},
      {"foreign origin, script",
       http::verb::get,
       "/global-info.js",
       {{"Origin", "http://evil.example"}, {"Authorization", "Bearer " + token_}},
       "",
       403},
      // Named twice, a header means whichever its reader takes: refused alike
      // when both name us.
      {"two hosts, ours first", http::verb::get, "/", {{"Host", "evil.example"}}, "", 400},
      {"two hosts, both ours", http::verb::get, "/", {{"Host", "127.0.0.1:" + port}}, "", 400},
      {"two origins, ours first",
       http::verb::get,
       "/",
       {{"Origin", origin_}, {"Origin", "http://evil.example"}},
       "",
       400},
      {"two origins, both ours",
       http::verb::get,
       "/auth?token=" + token_,
       {{"Origin", origin_}, {"Origin", origin_}},
       "",
       400},
      {"two origins, websocket",
       http::verb::get,
       "/ipc",
       {{"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"Sec-WebSocket-Protocol", testing::hello_protocols(testing::fresh_nonce())},
        {"Origin", origin_},
        {"Origin", "http://evil.example"}},
       "",
       400},
      {"post", http::verb::post, "/", {}, "", 405},
      {"options", http::verb::options, "/", {{"Origin", origin_}}, "", 405},
      {"unknown path", http::verb::get, "/nothing.js", {}, "", 404},
      {"websocket path without upgrade", http::verb::get, "/ipc", {}, "", 404},
  };
  // The Allow header is checked on the 405 answers alone, but no answer at all, accepted or
  // refused, may set a cookie.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = testing::http_request(info_.port, row.method, row.target, row.headers, row.host);
    EXPECT_EQ(result.status, row.status);
    if (row.status == 405) {
      EXPECT_EQ(result.header(http::field::allow), "GET, HEAD");
    }
    EXPECT_EQ(result.header(http::field::set_cookie), "");
  }
}

TEST_F(ServerTest, TheTokenNeverReachesTheLog) {
  start();
  (void)testing::http_get(info_.port, "/auth?token=" + token_);
  (void)testing::http_get(info_.port, "/auth?token=" + token_ + "0");
  // Signs in properly and asks for the start-up script, so the log is also searched after a
  // sign-in that succeeds.
  WsClient signed_in(info_.port, testing::SignIn{token_, true}, origin_);
  WsClient wrong(info_.port, testing::SignIn{std::string(64, '0')}, origin_);
  auto refused = greeted();
  // Sends the token itself where a proof belongs, the likeliest way for it to end up in a message
  // about a wrong proof.
  refused.send(R"({"type":"sign-in","proof":")" + token_ + R"("})");
  EXPECT_EQ(refused.receive(), std::nullopt);
  // A set, because the two WebSockets with a wrong proof are refused in the same words and leave
  // one entry between them. The address with the extra digit must be logged with its token blacked
  // out, though it was a wrong one.
  std::set<std::string> refusals;
  for (const auto& entry : log_.sink().entries()) {
    EXPECT_EQ(entry.message.find(token_), std::string::npos) << entry.message;
    if (entry.message.starts_with("refused ")) refusals.insert(entry.message);
  }
  EXPECT_EQ(refusals, (std::set<std::string>{"refused GET /auth?token=<redacted>: wrong token",
                                             "refused GET /ipc: wrong session proof"}));
}

// Anyone who reaches the port can be refused as often as they like, with
// targets as long as the header allows: a web page in the user's browser, or
// another user. The log (its file, the recent entries, the page's log events)
// gets a few short lines, not one line of many kilobytes per request.
TEST_F(ServerTest, RefusedRequestsReachTheLogOnlyWithinABudgetAndCutShort) {
  ServerConfig config;
  // With an hour to earn a line back, the burst is all that can be logged while the test runs, so
  // the count below is exact and does not depend on its speed.
  config.refusal_log_burst = 5;
  config.refusal_log_refill = std::chrono::hours(1);
  start(std::move(config));
  const std::string port = std::to_string(info_.port);
  // A log line quotes 256 bytes at most, and never half a character.
  const std::string long_path = "/" + std::string(254, 'a') + "\xC3\xA9" + std::string(12000, 'b');
  // The slash and 254 letters take 255 bytes. The next character needs two, which would make 257,
  // so the cut falls before it and the ellipsis follows the 255th byte.
  const std::string logged_path = "/" + std::string(254, 'a') + "…";
  struct Row {
    http::verb method;
    Headers headers;
    std::string host;
    unsigned status;
  };
  const Row rows[] = {
      {http::verb::get, {{"Origin", "http://evil.example"}}, "", 403},
      {http::verb::get, {}, "evil.example:" + port, 403},
      {http::verb::options, {}, "", 405},
      {http::verb::get, {{"Origin", "null"}}, "", 403},
  };
  // 200 requests take the four rows in turn, 50 times each. Every one must be refused with its own
  // status, also long after the log has gone quiet: the budget limits the lines and not the
  // refusals.
  for (int i = 0; i < 200; ++i) {
    const Row& row = rows[i % std::size(rows)];
    ASSERT_EQ(testing::http_request(info_.port, row.method, long_path, row.headers, row.host).status, row.status);
  }
  const auto refusals = log_.sink().messages(base::LogLevel::Warn, "QUELB::server");
  ASSERT_EQ(refusals.size(), 5u);
  EXPECT_EQ(refusals[0], "refused GET " + logged_path + ": foreign Origin");
  EXPECT_EQ(refusals[1], "refused GET " + logged_path + ": wrong Host header");
  EXPECT_EQ(refusals[2], "refused OPTIONS " + logged_path + ": method not allowed");
  // The page itself is still served.
  EXPECT_EQ(testing::http_get(info_.port, "/").status, 200u);
}

// Out of descriptors, a waiting connection cannot be accepted: the server
// neither spins nor writes a line per try, and takes the connection once a
// descriptor is free again.
TEST_F(ServerTest, WaitsOutRunningOutOfDescriptorsAndThenAcceptsAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own checks open descriptors (a pipe to probe memory), and
  // fail for want of them while the test holds the limit down.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  ServerConfig config;
  config.refusal_log_burst = 3;
  config.refusal_log_refill = std::chrono::hours(1);
  start(std::move(config));
  // Counts the server's warnings about failed accepts so far; the captured log also holds other
  // lines.
  auto failures = [&] {
    std::size_t count = 0;
    for (const auto& line : log_.sink().messages(base::LogLevel::Warn, "QUELB::server")) {
      count += line.starts_with("accepting a connection failed") ? 1 : 0;
    }
    return count;
  };

  // The limit is that of the whole process, which the server shares with the test. It is kept here
  // and put back as soon as the failure has been seen.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The client's socket is the lowest free descriptor: below the limit set
  // next, none is free for the server to accept the connection with.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  rlimit lowered = saved;
  // The limit is one more than the highest number allowed. If the client got descriptor 20, the
  // limit becomes 21 and 0 to 20 are all taken.
  lowered.rlim_cur = static_cast<rlim_t>(client) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(info_.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This succeeds though the server cannot accept: the system completes the connection and leaves
  // it in the listening socket's queue.
  const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // The outcome is kept and judged after the limit is back, so that a failing check does not leave
  // the rest of the process without descriptors.
  const bool failed = base::testing::eventually([&] { return failures() > 0; });
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(failed);

  // A full request shows that accepting has resumed. The number of warnings stays within the burst
  // of three, though the connection was waiting the whole time.
  EXPECT_EQ(testing::http_get(info_.port, "/").status, 200u);
  EXPECT_LE(failures(), 3u);
  ::close(client);
}

// The upgrade carries no credential, only the page's nonce: the page signs
// in on the WebSocket once the program has proved itself there.
TEST_F(ServerTest, OpensWebSocketsOnlyFromOurOriginWithAPagesNonce) {
  start();
  const std::string nonce = testing::fresh_nonce();
  const std::string protocols = testing::hello_protocols(nonce);
  // First the case that works, with the same nonce and origin as the rows below, so that each
  // refusal comes from the part its row changes.
  WsClient client(info_.port, protocols, origin_);
  EXPECT_TRUE(client.open());
  // The server picks its plain protocol name from the offer; the entry that carries the nonce is
  // not repeated.
  EXPECT_EQ(client.handshake_response()[http::field::sec_websocket_protocol], "quelb");

  const std::string port = std::to_string(info_.port);
  // A missing value leaves the header out altogether, which differs from sending an empty one. An
  // empty host means the client's usual Host header.
  struct Row {
    std::string name;
    std::optional<std::string> protocols, origin;
    std::string host;
    Headers headers = {};
  };
  const Row rows[] = {
      {"no subprotocol", std::nullopt, origin_, ""},
      {"only our protocol", "quelb", origin_, ""},
      {"a nonce without our protocol", "quelb-hello." + nonce, origin_, ""},
      {"a nonce cut short", testing::hello_protocols(nonce.substr(1)), origin_, ""},
      {"a nonce in capitals", testing::hello_protocols("A" + nonce.substr(1)), origin_, ""},
      {"a nonce that is not hex", testing::hello_protocols("g" + nonce.substr(1)), origin_, ""},
      {"the token as the old subprotocol", "quelb, quelb-session." + token_, origin_, ""},
      {"token as the old cookie", std::nullopt, origin_, "", {{"Cookie", "quelb-session-" + port + "=" + token_}}},
      {"token as bearer", "quelb", origin_, "", {{"Authorization", "Bearer " + token_}}},
      {"no origin", protocols, std::nullopt, ""},
      {"origin by name", protocols, "http://localhost:" + port, ""},
      {"origin of another port", protocols, "http://127.0.0.1:1", ""},
      {"origin with a path", protocols, origin_ + "/", ""},
      {"https origin", protocols, "https://127.0.0.1:" + port, ""},
      {"foreign origin", protocols, "http://evil.example", ""},
      {"wrong host", protocols, origin_, "localhost:" + port},
  };
  // Each is refused during the upgrade with 403, before a hello is sent, so such a client gets no
  // proof of the program's to study.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WsClient refused(info_.port, row.protocols, row.origin, row.host, row.headers);
    EXPECT_FALSE(refused.open());
    EXPECT_EQ(refused.refused_status(), 403u);
  }
}

// The program proves first that it holds the secret, for the page's nonce
// and a fresh one of its own; it takes nothing from the page before the
// page's proof for the same two nonces, and closes the connection on
// anything else, answering nothing.
TEST_F(ServerTest, ProvesItselfFirstAndTakesOnlyThePagesProofForThisConnection) {
  start();
  // Left waiting until the end of the test, where a call on it must close it. By then other
  // connections have signed in, which must not count for this one.
  auto first = greeted();
  WsClient second(info_.port, testing::SignIn{token_}, origin_);
  ASSERT_TRUE(second.program_proved()) << second.hello();
  EXPECT_TRUE(second.signed_in());
  EXPECT_EQ(second.signed_in_answer(), R"({"type":"signed-in"})");
  // The server's nonce from a connection that did sign in. One row below makes a proof with it, to
  // show that a proof is bound to its own connection.
  const std::string other_nonce = WsClient::field_of(second.hello(), "nonce");
  EXPECT_TRUE(is_hex_256(other_nonce));

  const std::string wrong_token(64, 'f');
  using Message = std::function<std::string(const std::string& client, const std::string& server)>;
  // The message is made by a function, since a proof needs the nonce that the server sends in its
  // hello and cannot be written down beforehand.
  struct Row {
    std::string name;
    bool takes;
    Message message;
  };
  auto sign_in = [](const std::string& proof) { return R"({"type":"sign-in","proof":")" + proof + R"("})"; };
  const Row rows[] = {
      {"the page's proof", true,
       [&](auto& c, auto& s) { return sign_in(session_proof(token_, ProofRole::Page, c, s)); }},
      {"the page's proof, its members in another order", true,
       [&](auto& c, auto& s) {
         return R"({"startup":false,"proof":")" + session_proof(token_, ProofRole::Page, c, s) +
                R"(","type":"sign-in"})";
       }},
      {"a proof by another secret", false,
       [&](auto& c, auto& s) { return sign_in(session_proof(wrong_token, ProofRole::Page, c, s)); }},
      {"the program's own proof sent back", false,
       [&](auto& c, auto& s) { return sign_in(session_proof(token_, ProofRole::Program, c, s)); }},
      {"a proof for another connection's nonces", false,
       [&](auto& c, auto&) { return sign_in(session_proof(token_, ProofRole::Page, c, other_nonce)); }},
      {"a proof in capitals", false,
       [&](auto& c, auto& s) {
         std::string proof = session_proof(token_, ProofRole::Page, c, s);
         for (char& ch : proof) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return sign_in(proof);
       }},
      {"a proof cut short", false,
       [&](auto& c, auto& s) { return sign_in(session_proof(token_, ProofRole::Page, c, s).substr(2)); }},
      {"the token itself", false, [&](auto&, auto&) { return sign_in(token_); }},
      {"no proof", false, [&](auto&, auto&) { return std::string(R"({"type":"sign-in"})"); }},
      {"a call first", false,
       [&](auto&, auto&) { return std::string(R"({"type":"invoke","id":1,"command":"util_get_version"})"); }},
      {"a subscription first", false,
       [&](auto&, auto&) { return std::string(R"({"type":"listen","id":1,"event":"log"})"); }},
      {"nothing readable", false, [&](auto&, auto&) { return std::string("{"); }},
      {"a sign-in beyond the bound before it", false,
       [&](auto& c, auto& s) {
         // The padding alone is as long as the bound, so the whole message goes past it. The proof
         // inside is right, which leaves the size as the reason for the refusal.
         return R"({"type":"sign-in","pad":")" + std::string(kMaxSignInMessage, 'x') + R"(","proof":")" +
                session_proof(token_, ProofRole::Page, c, s) + R"("})";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string nonce = testing::fresh_nonce();
    WsClient client(info_.port, testing::hello_protocols(nonce), origin_);
    auto hello = client.receive();
    ASSERT_TRUE(hello.has_value());
    const std::string server_nonce = WsClient::field_of(*hello, "nonce");
    EXPECT_TRUE(is_hex_256(server_nonce));
    EXPECT_NE(server_nonce, other_nonce);
    // The hello is compared whole. The program's proof is worked out here from the token, the
    // nonce this client sent and the one it was given, in the same order as the server takes them.
    EXPECT_EQ(*hello, hello_message(server_nonce, session_proof(token_, ProofRole::Program, nonce, server_nonce)));
    client.send(row.message(nonce, server_nonce));
    if (row.takes) {
      EXPECT_EQ(client.receive(), R"({"type":"signed-in"})");
      client.send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
      EXPECT_EQ(client.receive(), R"({"type":"ok","id":1,"value":"1.1.10"})");
    } else {
      EXPECT_EQ(client.receive(), std::nullopt);
      // The server says goodbye with a close code and does not just drop the connection; nothing
      // else arrives before that.
      EXPECT_NE(client.close_reason().code, testing::websocket::close_code::none);
    }
  }
  // The connection that never signed in was told nothing more.
  first.send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
  EXPECT_EQ(first.receive(), std::nullopt);
  EXPECT_EQ(first.close_reason().code, testing::websocket::close_code::policy_error);
}

TEST_F(ServerTest, ClosesAWebSocketThatDoesNotSignInWithinTheHeaderTimeOut) {
  ServerConfig config;
  // The same time-out covers a request's header and the wait for the sign-in, so one second here
  // bounds how long the connection that was only greeted may stay.
  config.header_timeout = std::chrono::seconds(1);
  start(std::move(config));
  auto waiting = greeted();
  auto signed_in = connect();
  EXPECT_EQ(waiting.receive(), std::nullopt);
  // A signed-in connection has no such limit.
  signed_in.send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
  EXPECT_EQ(signed_in.receive(), R"({"type":"ok","id":1,"value":"1.1.10"})");
}

TEST_F(ServerTest, AnswersCallsByTheirId) {
  // The path goes through the JSON writer, which quotes and escapes it. When the argument is
  // missing, the call fails with the message that the fourth row expects.
  dispatcher_.register_handler("project_details", [](CommandContext& context) -> CommandResult {
    return Json{R"({"path":)" + Json::string(context.args.string("projectPath")).text + "}"};
  });
  start();
  auto client = connect();
  struct Row {
    std::string request, answer;
  };
  // An error goes out as err with its id when one could be read, and as a bare error message
  // otherwise. Ids end at 9007199254740991, the largest a page's numbers hold exactly, so one more
  // counts as unreadable. In the last row the object takes 53 characters, so after a space the
  // stray letter is at column 55, and its id is still used.
  const Row rows[] = {
      {R"({"type":"invoke","id":1,"command":"util_get_version"})", R"({"type":"ok","id":1,"value":"1.1.10"})"},
      {R"({"args":{"projectPath":"/p"},"command":"project_details","id":2,"type":"invoke"})",
       R"({"type":"ok","id":2,"value":{"path":"/p"}})"},
      {R"({"type":"invoke","id":3,"command":"no_such_command","args":{}})",
       R"({"type":"err","id":3,"error":"Command no_such_command not found"})"},
      {R"({"type":"invoke","id":4,"command":"project_details","args":{}})",
       R"({"type":"err","id":4,"error":"invalid args `projectPath` for command `project_details`: )"
       R"(command project_details missing required key projectPath"})"},
      {R"({"type":"invoke","id":5,"command":"environment_projects","args":{}})",
       R"({"type":"err","id":5,"error":{"type":"Unrecoverable","message":"command not available yet: environment_projects"}})"},
      {R"({"type":"invoke","id":9007199254740991,"command":"util_get_version"})",
       R"({"type":"ok","id":9007199254740991,"value":"1.1.10"})"},
      {R"({"type":"invoke","id":6})", R"({"type":"err","id":6,"error":"invoke message without \"command\""})"},
      {R"({"type":"shout","id":7})", R"({"type":"err","id":7,"error":"unknown message type \"shout\""})"},
      {R"({"type":"invoke","command":"util_get_version"})",
       R"({"type":"error","message":"invoke message without \"id\""})"},
      {R"({"type":"invoke","id":9007199254740992,"command":"util_get_version"})",
       R"({"type":"error","message":"message id beyond 2^53-1"})"},
      {"[1]", R"({"type":"error","message":"invalid type: sequence, expected a message object at line 1 column 0"})"},
      {R"({"type":"invoke","id":8,"command":"util_get_version"} x)",
       R"({"type":"err","id":8,"error":"trailing characters at line 1 column 55"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    client.send(row.request);
    EXPECT_EQ(client.receive(), row.answer);
  }
}

TEST_F(ServerTest, HandlersAnswerInAnyOrder) {
  // The first handler sits on its worker until the second answer has been read. If answers were
  // held back to keep the order of the calls, the first receive would have nothing to return.
  auto second_answered = std::make_shared<std::latch>(1);
  dispatcher_.register_handler("environment_language", [second_answered](CommandContext&) -> CommandResult {
    second_answered->wait();
    return Json::string("slow");
  });
  dispatcher_.register_handler("environment_theme",
                               [](CommandContext&) -> CommandResult { return Json::string("fast"); });
  start();
  auto client = connect();
  client.send(R"({"type":"invoke","id":1,"command":"environment_language"})");
  client.send(R"({"type":"invoke","id":2,"command":"environment_theme"})");
  EXPECT_EQ(client.receive(), R"({"type":"ok","id":2,"value":"fast"})");
  second_answered->count_down();
  EXPECT_EQ(client.receive(), R"({"type":"ok","id":1,"value":"slow"})");
}

// The id of an answer or an acknowledgement.
std::uint64_t id_of(std::string_view message) {
  // Takes the first id member in the text, which in the server's messages stands ahead of the
  // value. 20 characters are enough for any 64-bit number, and the conversion stops at the first
  // character that is no digit. A message without an id gives 0.
  const std::size_t at = message.find(R"("id":)");
  return at == std::string_view::npos ? 0 : std::stoull(std::string(message.substr(at + 5, 20)));
}

// The path is put in as it is, so it must hold nothing that JSON would escape. The tests pass
// numbers and short names, and one of them uses the argument as a size.
std::string invoke_details(std::uint64_t id, std::string_view path) {
  return fmt::format(R"({{"type":"invoke","id":{},"command":"project_details","args":{{"projectPath":"{}"}}}})", id,
                     path);
}

// Answers that are ready together leave together, yet each is a message of
// its own: many calls in flight, answers of every frame length the WebSocket
// has on either side of its bounds (a client rejects a length in the wrong
// form), and the pong of a ping the page sends among them.
TEST_F(ServerTest, CallsInFlightAreAnsweredEachInAWholeMessage) {
  // Answers "<n>" with n letters, so that the calls stay small.
  dispatcher_.register_handler("project_details", [](CommandContext& context) -> CommandResult {
    // The letter depends on the size, so that answers of different sizes do not look alike: 9
    // letters are all j, the tenth of the alphabet.
    const std::size_t size = std::stoul(context.args.string("projectPath"));
    return Json::string(std::string(size, static_cast<char>('a' + size % 26)));
  });
  start();
  auto client = connect();
  // Whole messages of these sizes, the envelope included.
  const std::size_t sizes[] = {40, 125, 126, 127, 65535, 65536, 65537, 300000};
  std::map<std::uint64_t, std::string> expected;
  std::uint64_t id = 0;
  // A WebSocket frame has its length in one byte up to 125, in two more from 126 to 65535, and in
  // eight more beyond that. The sizes sit on both sides of each bound, and 30 rounds of 8 make 240
  // calls.
  for (int round = 0; round < 30; ++round) {
    for (std::size_t size : sizes) {
      ++id;
      // The envelope grows with the digits of the id: for id 1 it is 31 characters, which leaves 9
      // letters to make 40. At three digits it is 33, so the smallest size still has room.
      const std::string envelope = fmt::format(R"({{"type":"ok","id":{},"value":""}})", id);
      const std::size_t letters = size - envelope.size();
      client.send(invoke_details(id, std::to_string(letters)));
      expected[id] = fmt::format(R"({{"type":"ok","id":{},"value":"{}"}})", id,
                                 std::string(letters, static_cast<char>('a' + letters % 26)));
      if (id == 100) client.ping();
    }
  }
  // Answers may come in any order, so they are gathered by id, and an id that is already there
  // means a call was answered twice. The bodies are compared at the end, all at once.
  std::map<std::uint64_t, std::string> received;
  while (received.size() < expected.size()) {
    auto message = client.receive();
    ASSERT_TRUE(message.has_value()) << "after " << received.size() << " answers";
    const std::uint64_t answered = id_of(*message);
    EXPECT_TRUE(received.emplace(answered, std::move(*message)).second) << "answered twice: " << answered;
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(client.pongs(), 1u);
}

// An event a handler sends before it answers reaches the page before the
// answer, with other calls answering around it on other workers.
TEST_F(ServerTest, AnEventSentBeforeTheAnswerArrivesBeforeIt) {
  dispatcher_.register_handler("project_details", [](CommandContext& context) -> CommandResult {
    // The event carries the same text as the answer, which lets the reader below match the two by
    // the call's number.
    const std::string path = context.args.string("projectPath");
    (void)context.events.emit("log", Json::string(path).text);
    return Json::string(path);
  });
  start();
  auto client = connect();
  client.send(R"({"type":"listen","id":0,"event":"log"})");
  EXPECT_EQ(client.receive(), R"({"type":"listening","id":0,"event":"log"})");
  constexpr std::uint64_t kCalls = 300;
  // All calls are sent before any answer is read, so that the workers run many of them side by
  // side.
  for (std::uint64_t id = 1; id <= kCalls; ++id) client.send(invoke_details(id, fmt::format("p{}", id)));
  std::set<std::string> events;
  // Each call brings two messages, its event and its answer, which makes 600. For answer 17 the
  // event with p17 must already be in the set; how the calls mix among each other does not matter.
  for (std::uint64_t read = 0; read < 2 * kCalls; ++read) {
    auto message = client.receive();
    ASSERT_TRUE(message.has_value());
    if (message->starts_with(R"({"type":"event")")) {
      events.insert(*message);
    } else {
      const std::uint64_t id = id_of(*message);
      EXPECT_TRUE(events.contains(fmt::format(R"({{"type":"event","event":"log","payload":"p{}"}})", id)))
          << "answer before its event: " << *message;
    }
  }
  EXPECT_EQ(events.size(), kCalls);
}

// A page that stops reading while its answers pile up loses its WebSocket,
// not the program's memory.
TEST_F(ServerTest, ClosesAWebSocketWhoseUnreadAnswersPassTheBound) {
  constexpr std::size_t kMiB = 1024 * 1024;
  dispatcher_.register_handler("environment_packages",
                               [&](CommandContext&) -> CommandResult { return Json::string(std::string(kMiB, 'p')); });
  ServerConfig config;
  // Room for about four unread answers of 1 MiB; the 96 calls below ask for far more than that.
  config.max_outbound_backlog = 4 * kMiB;
  start(std::move(config));
  auto client = connect();
  // Far more than the sockets' buffers hold besides.
  constexpr std::uint64_t kCalls = 96;
  // Nothing is read from here until the warning is in the log, which is what makes the answers
  // pile up on the server's side.
  for (std::uint64_t id = 1; id <= kCalls; ++id) {
    client.send(fmt::format(R"({{"type":"invoke","id":{},"command":"environment_packages"}})", id));
  }
  (void)base::testing::eventually([&] { return !log_.sink().messages(base::LogLevel::Warn).empty(); });
  ASSERT_FALSE(log_.sink().messages(base::LogLevel::Warn).empty()) << "still open";
  EXPECT_TRUE(
      log_.sink().messages(base::LogLevel::Warn).front().starts_with("closing a WebSocket that stopped reading"));
  std::uint64_t answers = 0;
  // Reads what was still on its way when the server gave up, until the connection ends. These
  // answers must be whole: 1 MiB plus an envelope of 31 characters, and one more for each further
  // digit of the id.
  while (auto message = client.receive()) {
    EXPECT_EQ(message->size(), kMiB + std::string_view(R"({"type":"ok","id":1,"value":""})").size() +
                                   (id_of(*message) >= 10) + (id_of(*message) >= 100));
    ++answers;
  }
  // Were all 96 to arrive, the server would have kept the whole backlog after all.
  EXPECT_LT(answers, kCalls);
}

// A stream of events comes in a few messages: the first at once, the rest
// gathered, every one of them in order and as it was sent, and the answer
// that the command gave after them never overtakes them.
TEST_F(ServerTest, AStreamOfEventsComesInAFewMessagesInOrderBeforeTheAnswer) {
  constexpr int kEvents = 2000;
  dispatcher_.register_handler("environment_language", [this](CommandContext&) -> CommandResult {
    // The payload has odd spacing and a string with a comma, brackets and an escaped quote. It
    // must come through unchanged, and whoever splits a gathered frame cannot simply cut at commas
    // or brackets.
    for (int i = 0; i < kEvents; ++i) (void)server_.emit("log", R"({"n": [)" + std::to_string(i) + R"(, "a,]\"}"]})");
    return Json::string("done");
  });
  start();
  auto client = connect();
  client.send(R"({"type":"listen","id":1,"event":"log"})");
  EXPECT_EQ(client.receive(), R"({"type":"listening","id":1,"event":"log"})");
  client.send(R"({"type":"invoke","id":2,"command":"environment_language"})");

  // Frames and messages are counted apart, since one frame may hold several messages. The loop
  // ends with the command's answer, so an answer that overtook events would leave the list below
  // too short.
  std::vector<std::string> frames;
  std::vector<std::string> messages;
  while (messages.empty() || messages.back() != R"({"type":"ok","id":2,"value":"done"})") {
    auto frame = client.receive_frame();
    ASSERT_TRUE(frame.has_value());
    frames.push_back(*frame);
    for (auto& message : WsClient::split_frame(*frame)) messages.push_back(std::move(message));
  }
  ASSERT_EQ(messages.size(), kEvents + 1u);
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(messages[i],
              R"({"type":"event","event":"log","payload":{"n": [)" + std::to_string(i) + R"(, "a,]\"}"]}})");
  }
  // The first event goes out alone without waiting for company, and the answer has a frame to
  // itself. Between them the events must be gathered well enough for 2001 messages to fit in fewer
  // than 200 frames.
  EXPECT_EQ(frames.front(), messages.front());
  EXPECT_EQ(frames.back(), messages.back());
  EXPECT_LT(frames.size(), kEvents / 10u);
}

TEST_F(ServerTest, EventsReachEverySubscribedConnection) {
  start();
  // Two connections that subscribe, under ids of their own choosing, and one that never does.
  auto a = connect();
  auto b = connect();
  auto quiet = connect();
  a.send(R"({"type":"listen","id":1,"event":"log"})");
  EXPECT_EQ(a.receive(), R"({"type":"listening","id":1,"event":"log"})");
  b.send(R"({"type":"listen","id":7,"event":"log"})");
  EXPECT_EQ(b.receive(), R"({"type":"listening","id":7,"event":"log"})");

  ASSERT_TRUE(server_.emit("log", R"({"message":"hello"})").has_value());
  EXPECT_EQ(a.receive(), R"({"type":"event","event":"log","payload":{"message":"hello"}})");
  EXPECT_EQ(b.receive(), R"({"type":"event","event":"log","payload":{"message":"hello"}})");

  // After unlisten, a hears nothing more: the next thing it gets is its answer.
  a.send(R"({"type":"unlisten","event":"log"})");
  // Messages of one connection are handled in order, so this answer shows that the unsubscribing
  // has taken effect before the next event is emitted.
  a.send(R"({"type":"invoke","id":2,"command":"util_get_version"})");
  EXPECT_EQ(a.receive(), R"({"type":"ok","id":2,"value":"1.1.10"})");
  ASSERT_TRUE(server_.emit("log", "2").has_value());
  EXPECT_EQ(b.receive(), R"({"type":"event","event":"log","payload":2})");
  // Had the second event gone to this connection too, it would arrive ahead of this answer. The
  // silent connection is checked the same way below, after both events.
  a.send(R"({"type":"invoke","id":3,"command":"util_get_version"})");
  EXPECT_EQ(a.receive(), R"({"type":"ok","id":3,"value":"1.1.10"})");

  quiet.send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
  EXPECT_EQ(quiet.receive(), R"({"type":"ok","id":1,"value":"1.1.10"})");

  EXPECT_FALSE(server_.emit("bad name", "null").has_value());
}

TEST_F(ServerTest, FrontEndEventsReachTheBackEndAndOtherConnections) {
  start();
  // The listener runs on a thread of the server's side, so the payload is handed over through a
  // promise, and the test waits on its future. A second event of this name would set the promise
  // twice, which throws.
  std::promise<std::string> heard;
  dispatcher_.events().listen("async_call:1_x:cancel",
                              [&](std::string_view payload) { heard.set_value(std::string(payload)); });
  auto sender = connect();
  auto watcher = connect();
  watcher.send(R"({"type":"listen","id":1,"event":"async_call:1_x:cancel"})");
  EXPECT_EQ(watcher.receive(), R"({"type":"listening","id":1,"event":"async_call:1_x:cancel"})");

  sender.send(R"({"type":"emit","event":"async_call:1_x:cancel","payload":{"why": [1, 2]}})");
  EXPECT_EQ(heard.get_future().get(), R"({"why": [1, 2]})");
  EXPECT_EQ(watcher.receive(), R"({"type":"event","event":"async_call:1_x:cancel","payload":{"why": [1, 2]}})");

  // An emit has no id to answer under, so its refusal is a bare error message, while the refused
  // listen below is answered under its id. An empty name is no more valid than one with a space.
  sender.send(R"({"type":"emit","event":"no spaces"})");
  EXPECT_EQ(sender.receive(), R"({"type":"error","message":"invalid event name: \"no spaces\""})");
  sender.send(R"({"type":"listen","id":4,"event":""})");
  EXPECT_EQ(sender.receive(), R"({"type":"err","id":4,"error":"invalid event name"})");
}

// What one page emits goes on to every other, and to the program's own
// listeners: nested deeper than any JSON the program reads (command arguments
// included), it goes nowhere, and its sender is told why.
TEST_F(ServerTest, EventsNestedDeeperThanTheReadersLimitAreRefusedToTheirSender) {
  start();
  std::vector<std::string> heard;
  // The listener adds to the list from another thread than the one that reads it at the end, so
  // both take this lock.
  std::mutex heard_mutex;
  dispatcher_.events().listen("e", [&](std::string_view payload) {
    std::lock_guard lock(heard_mutex);
    heard.emplace_back(payload);
  });
  auto sender = connect();
  auto watcher = connect();
  watcher.send(R"({"type":"listen","id":1,"event":"e"})");
  EXPECT_EQ(watcher.receive(), R"({"type":"listening","id":1,"event":"e"})");
  // Brackets that hold nothing but each other: a depth of 3 gives three opening ones and then
  // three closing ones.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Each level is five characters before the next begins, so the opening brace of level 128 is at
  // column 127 times 5 plus 1, which is 636, as a row below expects.
  auto in_objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  };
  struct Row {
    std::string name;
    std::string payload;
    std::optional<std::string> refusal;
  };
  // The limit is on depth and not on the number of brackets: two neighbours of 126 inside one
  // array reach 127 and pass. In the last row the outer bracket counts as a level and three
  // characters come first, so level 128 opens at column 130. The column is counted within the
  // payload, not the message.
  const Row rows[] = {
      {"127 levels", nested(127), std::nullopt},
      {"127 objects", in_objects(127), std::nullopt},
      {"128 levels", nested(128), "payload: recursion limit exceeded at line 1 column 128"},
      {"128 objects", in_objects(128), "payload: recursion limit exceeded at line 1 column 636"},
      {"200,000 levels", nested(200000), "payload: recursion limit exceeded at line 1 column 128"},
      {"two parts of 127 levels", "[" + nested(126) + "," + nested(126) + "]", std::nullopt},
      {"a part of 128 levels after a shallow one", "[1," + nested(127) + "]",
       "payload: recursion limit exceeded at line 1 column 130"},
  };
  std::vector<std::string> forwarded;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sender.send(R"({"type":"emit","event":"e","payload":)" + row.payload + "}");
    // The sender hears of it before its next call is answered, or hears nothing.
    sender.send(R"({"type":"invoke","id":2,"command":"util_get_version"})");
    if (row.refusal) {
      // The refusal must come before the marker's answer. For a payload that is taken, the check
      // after this one shows instead that the sender hears nothing.
      EXPECT_EQ(sender.receive(), error_message(*row.refusal));
    }
    EXPECT_EQ(sender.receive(), R"({"type":"ok","id":2,"value":"1.1.10"})");
    if (!row.refusal) forwarded.push_back(row.payload);
  }
  // The watcher gets exactly the events taken, in order, and so do the
  // program's listeners: an emit is handed on before the next message is read.
  watcher.send(R"({"type":"invoke","id":3,"command":"util_get_version"})");
  std::vector<std::string> seen;
  // The watcher's own call, sent after all the emits were handled, ends the list: any forwarded
  // event was queued ahead of its answer. A refused payload that got through would show up as an
  // extra entry.
  for (;;) {
    auto message = watcher.receive();
    ASSERT_TRUE(message.has_value());
    if (*message == R"({"type":"ok","id":3,"value":"1.1.10"})") break;
    seen.push_back(*message);
  }
  std::vector<std::string> expected;
  for (const auto& payload : forwarded) expected.push_back(event_message("e", payload));
  EXPECT_EQ(seen, expected);
  std::lock_guard lock(heard_mutex);
  EXPECT_EQ(heard, forwarded);
}

TEST_F(ServerTest, CancelAfterAStreamedCallOnTheSameConnectionFindsIt) {
  std::latch started(1);
  // Runs until its stop token is set, which here can come from the cancel event alone. If that
  // event were read before the call's channel was known, it would find nothing to stop and the
  // answer would not come.
  dispatcher_.register_handler("project_create_backup", [&](CommandContext& context) -> CommandResult {
    started.count_down();
    while (!context.stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Json::string("cancelled");
  });
  start();
  auto client = connect();
  // Sent back to back: the channel is registered before the cancel is read.
  client.send(
      R"({"type":"invoke","id":1,"command":"project_create_backup","args":{"channel":"c:1","projectPath":"/p"}})");
  // The event's name is the channel from the call, c:1, with cancel added after a colon.
  client.send(R"({"type":"emit","event":"c:1:cancel"})");
  EXPECT_EQ(client.receive(), R"({"type":"ok","id":1,"value":"cancelled"})");
}

TEST_F(ServerTest, BoundsInboundMessagesButNotOutboundOnes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // Far above the 16 MiB that a message from the page may have, to show that the bound holds in
  // one direction.
  const std::size_t big = 65 * kMiB;
  dispatcher_.register_handler("environment_packages",
                               [&](CommandContext&) -> CommandResult { return Json::string(std::string(big, 'p')); });
  start();
  auto client = connect();

  // Exactly 16 MiB is taken.
  const std::string head = R"({"type":"emit","event":"e","payload":")";
  // Filled up to the bound exactly: the head, the padding, and two characters for the closing
  // quote and brace. Nobody listens to this event, so nothing comes back for it, and the next
  // message received is the answer to the call.
  std::string largest = head + std::string(16 * kMiB - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(largest.size(), 16 * kMiB);
  client.send(largest);
  // Answers of 65 MiB travel whole.
  client.send(R"({"type":"invoke","id":1,"command":"environment_packages"})");
  auto answer = client.receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->size(), big + std::string_view(R"({"type":"ok","id":1,"value":""})").size());

  // One byte more closes the connection with "message too big".
  largest.insert(head.size(), "x");
  // Now 16777217 bytes, one above the bound, and sent in two frames: splitting a message must not
  // get it past the limit.
  client.send_in_two_frames(largest, 16);
  EXPECT_EQ(client.receive(), std::nullopt);
  EXPECT_EQ(client.close_reason().code, testing::websocket::close_code::too_big);
}

// The protocol is text throughout, so a binary message closes even a signed-in connection, with
// the close code for data of a kind that is not taken.
TEST_F(ServerTest, ClosesOnBinaryFrames) {
  start();
  auto client = connect();
  client.send_binary("\x01\x02");
  EXPECT_EQ(client.receive(), std::nullopt);
  EXPECT_EQ(client.close_reason().code, testing::websocket::close_code::unknown_data);
}

TEST_F(ServerTest, CapsTheNumberOfWebSockets) {
  ServerConfig config;
  // The two connections opened next stay in scope until the end and so hold both places while the
  // third one tries.
  config.max_connections = 2;
  start(std::move(config));
  auto a = connect();
  auto b = connect();
  // The third is told once it has signed in, so that the page knows the
  // program is there and comes back later.
  WsClient third(info_.port, testing::SignIn{token_}, origin_);
  // The third gets the program's proof and then a close code that asks it to come back, so a page
  // can tell a full server from one that is gone or that refuses its token.
  EXPECT_TRUE(third.program_proved());
  EXPECT_FALSE(third.signed_in());
  EXPECT_EQ(third.close_reason().code, testing::websocket::close_code::try_again_later);
  // The first two still work.
  a.send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
  EXPECT_EQ(a.receive(), R"({"type":"ok","id":1,"value":"1.1.10"})");
}

// Connections that start a request and never finish it, as many as a local
// process likes, renewed as they time out.
class StalledConnections {
 public:
  // Sends the request line and no more: without the empty line that ends the header, the server
  // has to keep waiting for the rest.
  StalledConnections(std::uint16_t port, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto& socket = sockets_.emplace_back(io_);
      testing::connect_with_timeout(io_, socket, port);
      testing::asio::write(socket, testing::asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
    }
  }
  // How many the server has closed, once it has closed `expected` of them (or
  // the guard against a hang gives up).
  std::size_t closed(std::size_t expected) {
    // Remembers which connections have ended, so each is counted once however often the condition
    // is tried again.
    std::vector<bool> ended(sockets_.size());
    std::size_t count = 0;
    base::testing::eventually([&] {
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        if (ended[i]) continue;
        char byte = 0;
        ssize_t got = 0;
        // Reads without waiting, and throws away whatever the server may have sent before closing,
        // since the end of the connection shows up only after those bytes.
        while ((got = ::recv(sockets_[i].native_handle(), &byte, 1, MSG_DONTWAIT)) > 0) {
        }
        // Zero bytes is an orderly end, and an error such as a reset counts as closed too. The two
        // errors let through just say that nothing is there yet, so the connection is still open.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          ended[i] = true;
          ++count;
        }
      }
      return count >= expected;
    });
    return count;
  }

 private:
  // Declared ahead of the sockets, which are bound to it, so that it is destroyed after them.
  testing::asio::io_context io_;
  std::deque<testing::tcp::socket> sockets_;
};

TEST_F(ServerTest, ConnectionsThatNeverFinishARequestCannotKeepThePageOut) {
  ServerConfig config;
  // Places for connections that have not signed in. The 64 stalled ones opened below are 16 times
  // as many, and the page needs such a place itself for each request and for the start of a new
  // WebSocket.
  config.max_unauthenticated = 4;
  start(std::move(config));
  // Signed in before the crowd arrives, so it no longer counts among those that may be closed to
  // make room.
  auto signed_in = connect();
  StalledConnections stalled(info_.port, 64);

  // The page loads, and a new WebSocket of it opens beside the one it has.
  EXPECT_EQ(testing::http_get(info_.port, "/").status, 200u);
  auto reconnected = connect();
  for (auto* client : {&signed_in, &reconnected}) {
    client->send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
    EXPECT_EQ(client->receive(), R"({"type":"ok","id":1,"value":"1.1.10"})");
  }
  // Only the stalled connections made room.
  EXPECT_GE(stalled.closed(64u - 4u), 64u - 4u);
}

// WebSockets that take the program's hello and never sign in count among the
// connections that have not signed in: the oldest make room for the page.
TEST_F(ServerTest, WebSocketsThatNeverSignInCannotKeepThePageOut) {
  ServerConfig config;
  config.max_unauthenticated = 4;
  start(std::move(config));
  std::vector<WsClient> waiting;
  // Each has read its hello before the next one connects, so the list runs from the oldest to the
  // newest.
  for (int i = 0; i < 16; ++i) waiting.push_back(greeted());
  EXPECT_EQ(testing::http_get(info_.port, "/").status, 200u);
  auto page = connect();
  page.send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
  EXPECT_EQ(page.receive(), R"({"type":"ok","id":1,"value":"1.1.10"})");
  // With 16 waiting and 4 places, at least the 12 oldest must go. The last four are not checked,
  // since the page's own connections needed places too and may have pushed some of them out.
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(waiting[i].receive(), std::nullopt);
  }
}

TEST_F(ServerTest, GivesARequestHeaderAFewSeconds) {
  ServerConfig config;
  config.header_timeout = std::chrono::seconds(1);
  start(std::move(config));
  // Far fewer than the limits on connections would push out, so it is the time-out of one second
  // that ends these two.
  StalledConnections stalled(info_.port, 2);
  EXPECT_EQ(stalled.closed(2u), 2u);
}

// Another user's process that opens connections as fast as it can and sends
// nothing on them, holding the newest few hundred, until it is killed. It
// runs as "nobody" in a child of its own; only async-signal-safe calls after
// fork().
class AnotherUsersFlood {
 public:
  explicit AnotherUsersFlood(std::uint16_t port) {
    pid_ = ::fork();
    // The parent goes on with the test at once. The child, and the parent when the fork fails, are
    // told apart by the value kept here.
    if (pid_ != 0) return;
    // The group is given up first, because without root's rights the process could no longer
    // change it. If either step fails the child leaves, as a flood from root would test something
    // else.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int held[256];
    for (int& fd : held) fd = -1;
    // The slots are used as a ring: when it comes round again, the connection in a slot is closed
    // just before a new one takes its place. So up to 256 are held, always the newest.
    for (unsigned i = 0;; i = (i + 1) % 256) {
      if (held[i] >= 0) ::close(held[i]);
      held[i] = ::socket(AF_INET, SOCK_STREAM, 0);
      (void)::connect(held[i], reinterpret_cast<const sockaddr*>(&server), sizeof server);
      // Slower than the server accepts: a longer queue would only delay the
      // user's connection until its request is there.
      const timespec pause{0, 200'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  ~AnotherUsersFlood() {
    // Without a child there is nothing to end. The test matters, as kill takes -1 for every
    // process it may signal and 0 for the caller's own group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same child a second time.
  AnotherUsersFlood(const AnotherUsersFlood&) = delete;
  AnotherUsersFlood& operator=(const AnotherUsersFlood&) = delete;

 private:
  pid_t pid_ = -1;
};

// A browser sends its request a moment after its connection opens.
unsigned status_of_a_request_sent_late(std::uint16_t port, std::chrono::milliseconds delay) {
  testing::asio::io_context io;
  testing::tcp::socket socket(io);
  testing::connect_with_timeout(io, socket, port);
  std::this_thread::sleep_for(delay);
  const std::string request = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  boost::system::error_code ec;
  testing::asio::write(socket, testing::asio::buffer(request), ec);
  if (ec) return 0;
  testing::beast::flat_buffer buffer;
  testing::http::response<testing::http::string_body> response;
  testing::http::read(socket, buffer, response, ec);
  return ec ? 0 : response.result_int();
}

// All connections that have sent nothing look alike, so the oldest making room is not enough here:
// the user's own would soon be the oldest. The server has to tell by the owner of the peer's
// socket whose connections to close.
TEST_F(ServerTest, AnotherUsersFloodOfConnectionsLeavesTheUsersOwnAlone) {
  if (::getuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  if (!platform::names_peer_users()) GTEST_SKIP() << "this system does not name sockets' owners";
  ServerConfig config;
  config.max_unauthenticated = 4;
  start(std::move(config));
  AnotherUsersFlood flood(info_.port);
  // Time for the flood to get going: with a pause of 0.2 ms between connections, up to a thousand
  // are opened in this while, far beyond the four places.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // During these 20 ms the flood can open up to a hundred newer connections, yet the silent one
    // must still be there when its request comes.
    EXPECT_EQ(status_of_a_request_sent_late(info_.port, std::chrono::milliseconds(20)), 200u);
  }
  auto client = connect();
  client.send(R"({"type":"invoke","id":1,"command":"util_get_version"})");
  EXPECT_EQ(client.receive(), R"({"type":"ok","id":1,"value":"1.1.10"})");
}

TEST_F(ServerTest, StopsWithCallsStillRunning) {
  // Shared with the handler, which outlives this body.
  auto running = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  // The handler owns a share of both latches, since it may still be returning from the wait when
  // the test has ended. It does not answer until it is released.
  dispatcher_.register_handler("environment_language", [running, release](CommandContext&) -> CommandResult {
    running->count_down();
    release->wait();
    return Json::string("late");
  });
  start();
  auto client = connect();
  client.send(R"({"type":"invoke","id":1,"command":"environment_language"})");
  // Makes sure that the call is running, not just queued, when the server is stopped.
  running->wait();
  // The handler is released only further down, so stop must return while the call is still
  // running; waiting for it here would never end. The page sees its connection close without an
  // answer.
  server_.stop();
  EXPECT_EQ(client.receive(), std::nullopt);
  release->count_down();  // the answer goes nowhere, and nothing breaks
}

}  // namespace
}  // namespace quelb::server
