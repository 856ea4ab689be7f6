/*
 * Downloads documents from a local test server through the curl client and checks what reaches the
 * caller: the bytes without a leading byte order mark, the entity tag, and the "not modified"
 * answer. The conditional form returns a variant of the two outcomes, while the unconditional one
 * always yields a document or an error.
 */
#include "core/repository/download.hpp"

#include <gtest/gtest.h>

#include "base/testing/http_server.hpp"
#include "core/http/curl_http_client.hpp"

namespace brumo_vpm::repository {
namespace {

using base::IoErrorKind;
using base::testing::HttpResponse;
using base::testing::HttpServer;
using http::NotModified;

// The framework builds a new fixture for each test, so routes and recorded requests do not carry
// over; looking at request 0 relies on that.
class DownloadDocumentTest : public ::testing::Test {
 protected:
  HttpServer server;
  http::CurlHttpClient client;
};

TEST_F(DownloadDocumentTest, ConditionalDownloadWithTheRememberedTag) {
  server.on_etag("/repo.json", "\"rev-1\"", "\xEF\xBB\xBF{\"name\":\"r\"}");
  auto first = download_document_with_etag(client, server.url("/repo.json"), {}, std::nullopt);
  ASSERT_TRUE(first) << first.error().describe();
  auto& document = std::get<DownloadedDocument>(*first);
  EXPECT_EQ(document.bytes, "{\"name\":\"r\"}");
  EXPECT_EQ(document.etag, "\"rev-1\"");

  auto second = download_document_with_etag(client, server.url("/repo.json"), {}, document.etag);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<NotModified>(*second));

  // A tag the server does not hold brings the whole document again.
  auto changed = download_document_with_etag(client, server.url("/repo.json"), {}, std::string("\"rev-0\""));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(std::holds_alternative<DownloadedDocument>(*changed));
}

TEST_F(DownloadDocumentTest, UnconditionalDownloadNeverAnswersNotModified) {
  // The server answers 304 although no tag was sent. That counts as a success with an empty body,
  // not as an error.
  server.on("/always304", HttpResponse::status_only(304));
  auto result = download_document(client, server.url("/always304"), {});
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(result->bytes, "");
  EXPECT_FALSE(server.requests().at(0).header("If-None-Match"));
}

TEST_F(DownloadDocumentTest, BodySizeIsBounded) {
  server.on("/big", HttpResponse::ok(std::string(1000, 'x')));
  // The limit is inclusive: 1000 bytes are refused at 999 and accepted at 1000.
  auto over = download_document(client, server.url("/big"), {}, 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), IoErrorKind::InvalidData);
  auto exact = download_document(client, server.url("/big"), {}, 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->bytes.size(), 1000u);
}

TEST_F(DownloadDocumentTest, ByteOrderMarkIsStrippedOnlyAtTheStart) {
  // Only the complete three-byte mark at the very start is removed. Two of its bytes, the UTF-16
  // mark FF FE and a mark at the end stay in the result.
  struct Row {
    std::string body;
    std::string bytes;
  } rows[] = {
      {"\xEF\xBB\xBF", ""},     {"\xEF\xBB\xBF{}", "{}"},     {"{}\xEF\xBB\xBF", "{}\xEF\xBB\xBF"},
      {"\xEF\xBB", "\xEF\xBB"}, {"\xFF\xFE{}", "\xFF\xFE{}"},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.body));
    std::string path = "/bom" + std::to_string(index++);
    server.on(path, HttpResponse::ok(row.body));
    auto result = download_document(client, server.url(path), {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bytes, row.bytes);
  }
}

}  // namespace
}  // namespace brumo_vpm::repository
