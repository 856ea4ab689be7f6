/*
 * Checks how a repository document is read into its typed view, kept, filled in and downloaded.
 * Most tests run a table of documents through RemoteRepository::parse, then compare the view
 * through version_texts and the document through compact. Warnings are read from a log capture,
 * which has to be in place before the parse it observes. The largest test takes a read in one part
 * as the reference for reads in small parts, using documents made by packages_document. The last
 * tests fetch from a local server.
 */
#include "core/repository/remote_repository.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "core/http/curl_http_client.hpp"

namespace brumo_vpm::repository {
namespace {

using base::IoErrorKind;
using base::testing::HttpResponse;
using base::testing::HttpServer;

// Goes through document() and not text(), so repeated members are collapsed and fill-ins applied:
// the result is the content a cache file would receive, without white space.
std::string compact(const RemoteRepository& repo) {
  auto doc = repo.document();
  EXPECT_TRUE(doc) << doc.error().describe();
  return json::write(boost::json::value(*doc), json::Layout::Compact);
}

// The versions sit in an unordered map, so the texts are sorted to give a fixed order to compare.
// Key and manifest version are both shown because they can differ, as in "1.0.0+a=1.0.0+b".
std::vector<std::string> version_texts(const RemotePackages& package) {
  std::vector<std::string> out;
  for (const auto& [version, manifest] : package.versions)
    out.push_back(version.to_string() + "=" + manifest.version.to_string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RemoteRepositoryParse, ReadsTheTypedViewAndKeepsTheDocument) {
  base::ScopedLogCapture capture;
  // "b.pkg" has a version whose manifest lacks its own "version"; "a.pkg" has no "versions" at all
  // and "c.pkg" an empty one; "d.pkg" has two keys that differ only in build metadata. The text
  // after the closing brace must not matter.
  auto repo = RemoteRepository::parse(R"({"extra":[1,{"x":null}],"name":"Repo","id":"",
    "packages":{
      "b.pkg":{"other":1,"versions":{"1.0.0":{"name":"b.pkg","version":"1.0.0"},
                                      "2.0.0":{"name":"b.pkg"},
                                      "1.1.0-rc.1":{"name":"b.pkg","version":"1.1.0-rc.1"}}},
      "a.pkg":{},
      "c.pkg":{"versions":{}},
      "d.pkg":{"versions":{"1.0.0+a":{"name":"d.pkg","version":"1.0.0+a"},"1.0.0+b":{"name":"d.pkg","version":"1.0.0+b"}}}
    }} trailing garbage)");
  ASSERT_TRUE(repo) << repo.error().describe();
  EXPECT_EQ(repo->name(), "Repo");
  EXPECT_EQ(repo->id(), "");
  EXPECT_FALSE(repo->url());
  std::vector<std::string> names;
  for (const auto& [name, package] : repo->packages()) names.push_back(name);
  // "b.pkg" comes before "a.pkg": document order, not sorted order.
  EXPECT_EQ(names, (std::vector<std::string>{"b.pkg", "a.pkg", "c.pkg", "d.pkg"}));
  EXPECT_EQ(version_texts(*repo->packages().find("b.pkg")),
            (std::vector<std::string>{"1.0.0=1.0.0", "1.1.0-rc.1=1.1.0-rc.1"}));
  EXPECT_TRUE(repo->packages().find("a.pkg")->versions.empty());
  // One version: the key met first, the manifest met last.
  EXPECT_EQ(version_texts(*repo->packages().find("d.pkg")), (std::vector<std::string>{"1.0.0+a=1.0.0+b"}));
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
  // Just the one unreadable manifest warns. Packages without versions and the doubled version of
  // "d.pkg" pass silently.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Error deserializing package manifest for b.pkg@2.0.0: ")) << warnings[0];
  // The document keeps the failing manifest and the unknown keys.
  EXPECT_TRUE(
      compact(*repo).starts_with(R"({"extra":[1,{"x":null}],"name":"Repo","id":"","packages":{"b.pkg":{"other":1,)"));
  EXPECT_NE(compact(*repo).find(R"("2.0.0":{"name":"b.pkg"})"), std::string::npos);
}

TEST(RemoteRepositoryParse, DocumentTextInWarningsAndErrorsStaysOnOneLine) {
  base::ScopedLogCapture capture;
  // In this raw string "\n" is a JSON escape, so the decoded package name holds a real line feed.
  // Logged as it is, it would end the line and let "WARN forged" pass for an entry of its own.
  auto repo = RemoteRepository::parse(
      R"({"packages":{"p\nWARN forged":{"versions":{"1.0.0":{"name":"p\nx","version":"1.0.0"}}}}})");
  ASSERT_TRUE(repo) << repo.error().describe();
  // Two escaped forms meet here: the package key shows its line feed as \n, while the name quoted
  // in the reader's message shows it as \x0a.
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Warn),
            std::vector<std::string>{"Error deserializing package manifest for p\\nWARN forged@1.0.0: "
                                     "invalid package name \"p\\x0ax\": not a single file or folder name"});

  // Here the name reaches the caller through the path of a structural error, so carriage return
  // and line feed have to be escaped there too.
  auto broken = RemoteRepository::parse(R"({"packages":{"p\r\nERROR forged":{"versions":5}}})");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("packages.p\\r\\nERROR forged.versions: "))
      << broken.error().message();
}

TEST(RemoteRepositoryParse, StructuralErrorsRefuseTheDocument) {
  struct Row {
    std::string text;
    IoErrorKind kind;
    std::string message_part;
  };
  // Text that stops early is UnexpectedEof, complete but wrong text InvalidData. A "packages" of
  // null is refused, unlike a null url or id, which counts as missing. The key "latest" refuses
  // the document because it is no version, whereas an unreadable manifest under a good key costs
  // only that version.
  const std::vector<Row> rows = {
      {"", IoErrorKind::UnexpectedEof, "EOF while parsing a value"},
      {"[]", IoErrorKind::InvalidData, "expected a map"},
      {R"({"name":5})", IoErrorKind::InvalidData, "name: invalid type: integer `5`, expected a string"},
      {R"({"id":[]})", IoErrorKind::InvalidData, "expected a string"},
      {R"({"url":"not a url"})", IoErrorKind::InvalidData, "\"not a url\""},
      {R"({"url":5})", IoErrorKind::InvalidData, "expected a string representing an URL"},
      {R"({"packages":null})", IoErrorKind::InvalidData, "expected a map of package names to package versions"},
      {R"({"packages":[]})", IoErrorKind::InvalidData, "expected a map of package names to package versions"},
      {R"({"packages":{"a":[]}})", IoErrorKind::InvalidData, "expected a map of package versions"},
      {R"({"packages":{"a":{"versions":[]}}})", IoErrorKind::InvalidData,
       "expected a map of versions to package manifests"},
      {R"({"packages":{"a":{"versions":{"latest":{}}}}})", IoErrorKind::InvalidData,
       "invalid value: string \"latest\", expected valid version"},
      {R"({"packages":{"a":{"versions":{"1.0.0":{)", IoErrorKind::UnexpectedEof, "EOF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto repo = RemoteRepository::parse(row.text);
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error().kind(), row.kind);
    EXPECT_NE(repo.error().message().find(row.message_part), std::string::npos) << repo.error().message();
  }
}

TEST(RemoteRepositoryParse, NestingBeyondTheLimitIsRefusedEvenInUnknownKeys) {
  // The brackets are balanced, so depth is the only reason to refuse: 200 arrays exceed the
  // reader's 127 levels. "extra" is not part of the view, which shows that skipped values count
  // their depth as well.
  std::string deep = R"({"extra":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto repo = RemoteRepository::parse(deep);
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().kind(), IoErrorKind::InvalidData);
}

TEST(RemoteRepositoryFillIns, UrlAndId) {
  auto requested = *url::Url::parse("https://req.example/index.json");
  struct Row {
    std::string document;
    std::string written;
    std::string id;
  };
  // With "{}" both members are appended, url first, and the id takes the url's text. Nulls are
  // replaced where they stand, so the id stays before "a" and the url after it. A document with
  // its own url gets its id from that one, not from the requested one. An empty id is present, so
  // only the url is added.
  const std::vector<Row> rows = {
      {"{}", R"({"url":"https://req.example/index.json","id":"https://req.example/index.json"})",
       "https://req.example/index.json"},
      {R"({"id":null,"a":1,"url":null})",
       R"({"id":"https://req.example/index.json","a":1,"url":"https://req.example/index.json"})",
       "https://req.example/index.json"},
      {R"({"url":"https://own.example/"})", R"({"url":"https://own.example/","id":"https://own.example/"})",
       "https://own.example/"},
      {R"({"id":""})", R"({"id":"","url":"https://req.example/index.json"})", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    auto repo = RemoteRepository::parse(row.document);
    ASSERT_TRUE(repo);
    repo->set_url_if_none(requested);
    EXPECT_EQ(compact(*repo), row.written);
    EXPECT_EQ(repo->id(), row.id);
    // By now each row has an id, even if an empty one, so this call must change nothing.
    repo->set_id_if_none("other");
    EXPECT_EQ(repo->id(), row.id);
  }
  // Filling the id alone does not add a url.
  auto repo = RemoteRepository::parse(R"({"name":"x"})");
  repo->set_id_if_none("kept.id");
  EXPECT_EQ(compact(*repo), R"({"name":"x","id":"kept.id"})");
}

TEST(RemoteRepositoryParse, VersionWhoseNameIsNoSafeFolderNameIsLeftOut) {
  base::ScopedLogCapture capture;
  // The name inside the manifest is what gets checked: "../evil" would lead out of its parent if
  // used as a folder name. Version 1.0.1 of the same package is still read, although its name
  // "ok.pkg" is not the package's key.
  auto repo = RemoteRepository::parse(R"({"packages":{"evil":{"versions":{
      "1.0.0":{"name":"../evil","version":"1.0.0"},
      "1.0.1":{"name":"ok.pkg","version":"1.0.1"}}}}})");
  ASSERT_TRUE(repo);
  EXPECT_EQ(version_texts(*repo->packages().find("evil")), std::vector<std::string>{"1.0.1=1.0.1"});
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Error deserializing package manifest for evil@1.0.0: invalid package name"))
      << warnings[0];
}

TEST(RemoteRepositoryParse, RepeatedMembersKeepTheLastValueInTheFirstPlace) {
  struct Row {
    std::string document;
    std::string written;  // empty: refused
    std::size_t versions_of_p;
  };
  // In the fourth row the later manifest lacks its version, so nothing is left of 1.0.0 although
  // the earlier one was readable. In the fifth row both occurrences are malformed, and in the
  // sixth collapsing "a" cannot mend the bad name, so both documents are refused.
  const std::vector<Row> rows = {
      {R"({"name":"a","x":1,"name":"b"})", R"({"name":"b","x":1})", 0},
      // An earlier occurrence that is malformed is replaced by the later one.
      {R"({"url":"not a url","url":"https://ok.example/"})", R"({"url":"https://ok.example/"})", 0},
      {R"({"packages":[],"packages":{"p":{"versions":{"1.0.0":{"name":"p","version":"1.0.0"}}}}})",
       R"({"packages":{"p":{"versions":{"1.0.0":{"name":"p","version":"1.0.0"}}}}})", 1},
      {R"({"packages":{"p":{"versions":{"1.0.0":{"name":"p","version":"1.0.0"},"1.0.0":{"name":"p"}}}}})",
       R"({"packages":{"p":{"versions":{"1.0.0":{"name":"p"}}}}})", 0},
      {R"({"packages":[],"packages":[]})", "", 0},
      {R"({"a":1,"a":2,"name":5})", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    auto repo = RemoteRepository::parse(row.document);
    if (row.written.empty()) {
      EXPECT_FALSE(repo);
      continue;
    }
    ASSERT_TRUE(repo) << repo.error().describe();
    EXPECT_EQ(compact(*repo), row.written);
    const auto* p = repo->packages().find("p");
    // An absent "p" counts as 0 versions, the same as a "p" without readable ones.
    EXPECT_EQ(p ? p->versions.size() : 0u, row.versions_of_p);
  }
  // Here the earlier value has the wrong type, where the table's row has a string that is no URL.
  // The view must hold the later one in this case too.
  auto recovered = RemoteRepository::parse(R"({"url":5,"url":"https://ok.example/"})");
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->url()->href(), "https://ok.example/");
}

// A document of `count` packages; `member(i)` gives package i's entry after
// its key, `gap` separates the entries, `more` follows them inside
// "packages" and `after` follows "packages".
struct DocumentShape {
  // Has to be JSON white space, since it is put between tokens.
  std::string gap = "";
  // Needs its own leading comma, as none is added after the last entry.
  std::string more = "";
  // Needs its own leading comma as well.
  std::string after = "";
};
// With a count of 2, a member that returns "{}" and the default shape, this gives
// {"name":"Parts","packages":{"p0":{},"p1":{}}}.
std::string packages_document(std::size_t count, const std::function<std::string(std::size_t)>& member,
                              const DocumentShape& shape = {}) {
  std::string text = R"({"name":"Parts","packages":{)" + shape.gap;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += "," + shape.gap;
    text += "\"p" + std::to_string(i) + "\":" + shape.gap + member(i);
  }
  return text + shape.more + shape.gap + "}" + shape.after + "}";
}

// Entry 3 holds the versions 1.0.0 and 2.0.3, both named "p3". The differing version makes each
// package's view distinct, so parts joined in the wrong order or under the wrong key would show.
// The extra text goes into the first manifest and has to start with a comma.
std::string versions_of(std::size_t i, const std::string& manifest_extra = "") {
  const std::string name = "p" + std::to_string(i);
  return R"({"versions":{"1.0.0":{"name":")" + name + R"(","version":"1.0.0")" + manifest_extra + R"(},"2.0.)" +
         std::to_string(i) + R"(":{"name":")" + name + R"(","version":"2.0.)" + std::to_string(i) + R"("}}})";
}

// Whatever a large document's packages are read in, the outcome is that of
// reading them in order: the view, the warnings, the error and its path.
TEST(RemoteRepositoryParse, ReadingInPartsEqualsReadingInOrder) {
  // No text is longer than twice this size, so it forces the read in order that serves as the
  // reference.
  constexpr std::size_t kOnePart = std::numeric_limits<std::size_t>::max();
  // The document, "packages" and the entry hold three of the reader's 127 levels.
  const std::string nested_ok = std::string(124, '[') + std::string(124, ']');
  // 3 + 124 = 127 levels just fit; 3 + 125 = 128 is one too many.
  const std::string nested_deep = std::string(125, '[') + std::string(125, ']');
  std::string more_packages;
  // These follow the second "p3", so the repeated package lies amid the text and not at its end.
  for (std::size_t i = 60; i < 120; ++i) more_packages += ",\"p" + std::to_string(i) + "\":" + versions_of(i);
  struct Row {
    std::string name;
    std::string text;
    // Checked on the reference read first, so a row that should succeed cannot pass by failing the
    // same way in both reads.
    bool read = true;  // in order
  };
  // Packages run to several thousand bytes in each document, far more than twice the largest part
  // size of 700, so reading in parts applies to every row.
  const std::vector<Row> rows = {
      {"plain", packages_document(60, [](std::size_t i) { return versions_of(i); })},
      {"pretty", packages_document(60, [](std::size_t i) { return versions_of(i); }, {.gap = "\r\n    "})},
      {"a package written again far on keeps its first place",
       packages_document(60, [](std::size_t i) { return versions_of(i); },
                         {.more = R"(,"p3":{"versions":{"9.0.0":{"name":"p3","version":"9.0.0"}}})" + more_packages})},
      // Nested objects that start with "versions" look like package entries.
      {"look-alike entries inside manifests",
       packages_document(60, [](std::size_t i) { return versions_of(i, R"(,"extra":{"versions":{"1.0.0":{}}})"); })},
      {"look-alike entries side by side inside manifests",
       packages_document(60,
                         [](std::size_t i) {
                           // Builds 13 members, "a" to "m", inside one manifest. The run of comma,
                           // key and object with "versions" looks just like the border between two
                           // packages, so a cut made there would split a manifest.
                           std::string extra = R"(,"extra":{"a":{"versions":{}})";
                           for (char c = 'b'; c <= 'm'; ++c)
                             extra += ",\"" + std::string(1, c) + R"(":{"versions":{}})";
                           return versions_of(i, extra + "}");
                         })},
      {"look-alike entries inside package entries",
       packages_document(60,
                         [](std::size_t i) {
                           // The false entry sits one level below the real one and ahead of its
                           // own "versions".
                           return R"({"other":{"versions":{"1.0.0":{}}},"versions":{"1.0.0":{"name":"p)" +
                                  std::to_string(i) + R"(","version":"1.0.0"}}})";
                         })},
      {"keys with escaped quotes",
       packages_document(60, [](std::size_t i) { return versions_of(i); },
                         {.more = R"(,"q\"":{"versions":{}},"r\\":{"versions":{}},"s":{"versions":{}})"})},
      {"versions that fail warn in document order",
       packages_document(
           60, [](std::size_t i) { return i % 7 == 3 ? R"({"versions":{"1.0.0":{"name":5}}})" : versions_of(i); })},
      {"a malformed entry in the middle",
       packages_document(60, [](std::size_t i) { return i == 41 ? R"({"versions":[]})" : versions_of(i); }), false},
      {"a syntax error in the middle",
       packages_document(
           60, [](std::size_t i) { return i == 37 ? R"({"versions":{"1.0.0":{"name":"p",}}})" : versions_of(i); }),
       false},
      {"nesting up to the limit", packages_document(60,
                                                    [&](std::size_t i) {
                                                      // A part starts inside "packages", so the three
                                                      // levels around it have to be counted in; this entry
                                                      // then uses exactly the limit.
                                                      return i == 30 ? R"({"deep":)" + nested_ok + R"(,"versions":{}})"
                                                                     : versions_of(i);
                                                    })},
      {"nesting beyond the limit",
       packages_document(60,
                         [&](std::size_t i) {
                           // A part that counted depth only from its own start would accept this
                           // entry, while the read in order refuses it.
                           return i == 30 ? R"({"deep":)" + nested_deep + R"(,"versions":{}})" : versions_of(i);
                         }),
       false},
      // A comma before the first entry, far enough on to be taken for a
      // separator.
      {"white space and a comma opening the packages",
       [] {
         // The 1000 spaces are longer than any of the part sizes, so a cut can fall at the comma.
         // What stands on either side of it, white space and then whole entries, looks well formed
         // by itself; the error lies only in how they join.
         std::string text = packages_document(60, [](std::size_t i) { return versions_of(i); });
         const std::string opening = R"("packages":{)";
         return text.insert(text.find(opening) + opening.size(), std::string(1000, ' ') + ",");
       }(),
       false},
      {"packages written twice",
       packages_document(60, [](std::size_t i) { return versions_of(i); },
                         {.after = R"(,"after":{"versions":{}},"packages":{"z":{"versions":{}}})"})},
      // Read a second time with the repeated member collapsed.
      {"a repeated member that is malformed first",
       R"({"url":5,)" + packages_document(60, [](std::size_t i) { return versions_of(i); },
                                          {.after = R"(,"url":"https://ok.example/")"})
                            .substr(1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    base::ScopedLogCapture in_order_log;
    auto in_order = RemoteRepository::parse(row.text, kOnePart);
    ASSERT_EQ(in_order.has_value(), row.read) << (in_order ? "" : in_order.error().describe());
    const auto in_order_warnings = in_order_log.sink().messages(base::LogLevel::Warn);
    // A plain entry takes about 100 bytes with its key, so 64 is less than one entry, 200 about
    // two, and 700 several.
    for (std::size_t part_bytes : {std::size_t{64}, std::size_t{200}, std::size_t{700}}) {
      SCOPED_TRACE(part_bytes);
      base::ScopedLogCapture log;
      auto in_parts = RemoteRepository::parse(row.text, part_bytes);
      // Compared before the outcome, so it covers refused documents as well: entries beyond the
      // failing one may already have been read in another part, but their warnings must not
      // appear.
      EXPECT_EQ(log.sink().messages(base::LogLevel::Warn), in_order_warnings);
      ASSERT_EQ(in_parts.has_value(), in_order.has_value())
          << (in_order ? in_parts.error().describe() : in_order.error().describe());
      if (!in_order) {
        // Compares the full description, so an error found in a later part needs the same path
        // from the document's root as in the ordered read.
        EXPECT_EQ(in_parts.error().describe(), in_order.error().describe());
        continue;
      }
      EXPECT_TRUE(in_parts->parsed() == in_order->parsed());
      EXPECT_EQ(in_parts->text(), in_order->text());
    }
  }
}

class RepositoryDownloadTest : public ::testing::Test {
 protected:
  HttpServer server;
  http::CurlHttpClient client;
};

TEST_F(RepositoryDownloadTest, FillsTheRequestedUrlAndAnswersTheTag) {
  // The redirect makes the requested URL differ from the one that delivers the document; the url
  // and id filled in below must be the requested one.
  server.on("/moved", HttpResponse::redirect(302, "/doc"));
  // The body opens with a byte order mark and carries a second object after the first. The mark is
  // removed, and the rest is not examined.
  server.on("/doc", HttpResponse::ok("\xEF\xBB\xBF{\"name\":\"r\"}\n{\"second\":1}", {{"Etag", "\"v1\""}}));
  auto url = *url::Url::parse(server.url("/moved"));
  auto result = download_repository(client, url, {{"X-Key", "k"}});
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(result->etag, "\"v1\"");
  EXPECT_EQ(result->repository.url()->href(), url.href());
  EXPECT_EQ(result->repository.id(), url.href());
  EXPECT_EQ(server.requests_to("/moved").at(0).header("X-Key"), "k");
}

TEST_F(RepositoryDownloadTest, NotModifiedOnlyWithATag) {
  server.on_etag("/doc", "\"v1\"", "{}");
  auto url = *url::Url::parse(server.url("/doc"));
  auto conditional = download_repository_with_etag(client, url, {}, std::string("\"v1\""));
  ASSERT_TRUE(conditional);
  EXPECT_TRUE(std::holds_alternative<http::NotModified>(*conditional));
  // Without a tag sent, a 304 is handled as an ordinary answer. Its empty body is then parsed as
  // an empty document, hence UnexpectedEof.
  server.on("/empty304", HttpResponse::status_only(304));
  auto plain = download_repository(client, *url::Url::parse(server.url("/empty304")), {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind(), IoErrorKind::UnexpectedEof);
}

TEST_F(RepositoryDownloadTest, Failures) {
  server.on("/missing", HttpResponse::status_only(404));
  server.on("/array", HttpResponse::ok("[]"));
  server.on("/bom", HttpResponse::ok("\xEF\xBB\xBF"));
  struct Row {
    std::string path;
    IoErrorKind kind;
  };
  // "[]" is valid JSON but no object, hence InvalidData. The body of "/bom" is nothing but the
  // mark, so an empty text is left and the document ends too early.
  for (const Row& row : {Row{"/missing", IoErrorKind::NotFound}, Row{"/array", IoErrorKind::InvalidData},
                         Row{"/bom", IoErrorKind::UnexpectedEof}}) {
    SCOPED_TRACE(row.path);
    auto result = download_repository(client, *url::Url::parse(server.url(row.path)), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), row.kind);
  }
}

}  // namespace
}  // namespace brumo_vpm::repository
