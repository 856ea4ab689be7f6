/*
 * Checks how request paths are turned into files, first on a small table written here and then, in
 * builds with QUELB_FRONTEND_BUILT set, on the embedded one. The small table's bodies are plain
 * words, which works because find passes the bytes on without decompressing them. The embedded
 * table is decompressed for real and its document searched for the files it names.
 */
#include "app/frontend_assets/frontend_assets.hpp"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/server/brotli.hpp"

namespace quelb::frontend_assets {
namespace {

// The document has to stay first: a later test cuts it off with subspan(1).
const AssetEntry kTable[] = {
    {"/index.html", "text/html; charset=utf-8", "doc", 3},
    {"/assets/bindings-abc.js", "text/javascript; charset=utf-8", "js", 2},
    {"/about.html", "text/html; charset=utf-8", "about", 5},
    {"/guide/index.html", "text/html; charset=utf-8", "guide", 5},
};

TEST(FrontendAssets, AnswersFilesByPathAndEveryOtherPathWithTheDocument) {
  FrontendAssets assets(kTable);
  // The last two rows show that a path with another hash or other capitals gets the document, not
  // an empty answer.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/bindings-abc.js", "/assets/bindings-abc.js"},
      {"/assets/bindings-abc.js/", "/assets/bindings-abc.js"},
      {"/about", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/projects/", "/index.html"},
      {"/projects/manage", "/index.html"},
      {"/setup/appearance/", "/index.html"},
      {"/assets/bindings-OTHER.js", "/index.html"},
      {"/ASSETS/bindings-abc.js", "/index.html"},
  };
  for (const auto& [path, expected] : rows) {
    SCOPED_TRACE(path);
    const AssetEntry* entry = assets.resolve(path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, expected);
  }
  auto found = assets.find("/assets/bindings-abc.js");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->body, "js");
  EXPECT_EQ(found->content_encoding, "br");
  EXPECT_EQ(found->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(found->decoded_size, 2u);
}

// A hashed file asked for by its own path never changes; the document, and
// whatever is answered with it, always may.
TEST(FrontendAssets, OnlyAHashedFileAskedForByItsPathIsImmutable) {
  FrontendAssets assets(kTable);
  // "/assets/bindings-OTHER.js" lies in the hashed folder but is answered with the document, so
  // the folder's prefix alone must not make an answer immutable.
  const std::pair<std::string_view, bool> rows[] = {
      {"/assets/bindings-abc.js", true},
      {"/assets/bindings-abc.js/", false},
      {"/assets/bindings-OTHER.js", false},
      {"/", false},
      {"/index.html", false},
      {"/about", false},
      {"/projects/", false},
  };
  for (const auto& [path, immutable] : rows) {
    SCOPED_TRACE(path);
    auto found = assets.find(path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->immutable, immutable);
  }
}

TEST(FrontendAssets, WithoutADocumentFindsOnlyExactFiles) {
  // Without "/index.html" the last step of resolve finds nothing, and find turns that null into
  // nullopt. "/about" is still found, by way of "/about.html".
  FrontendAssets assets(std::span<const AssetEntry>(kTable).subspan(1));
  EXPECT_EQ(assets.find("/projects/"), std::nullopt);
  EXPECT_TRUE(assets.find("/about"));
}

#if QUELB_FRONTEND_BUILT
std::string decoded(const AssetEntry& entry) {
  auto text = server::brotli_decompress(entry.brotli, entry.size);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A failure
  // is recorded and the text is then empty.
  EXPECT_TRUE(text) << entry.path;
  return text.value_or("");
}

TEST(EmbeddedFrontEnd, HoldsTheDocumentAndEveryFileItNames) {
  FrontendAssets assets(embedded_table());
  const AssetEntry* document = assets.resolve("/");
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(document->path, "/index.html");
  const std::string html = decoded(*document);
  EXPECT_NE(html.find("<div id=\"app\""), std::string::npos);
  EXPECT_NE(html.find("<title>QUELB / brumo-gui</title>"), std::string::npos);

  // The content policy runs no inline script: every script is a file of ours.
  const std::regex script(R"re(<script\b([^>]*)>)re");
  // Counted because the loop below would also pass on a page where the pattern matched nothing.
  std::size_t scripts = 0;
  // The iterator points into html, which must therefore stay alive and unchanged during the loop.
  // Group 1 is the tag's attributes.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    ++scripts;
    EXPECT_NE((*it)[1].str().find("src=\""), std::string::npos) << (*it)[0];
  }
  EXPECT_GE(scripts, 1u);  // the entry module
  // The start-up information asks for the session's token, which a script
  // element cannot show: the page fetches it.
  EXPECT_EQ(html.find("/global-info.js"), std::string::npos);

  // Takes only references that start with "/", the form in which the table's paths are written.
  const std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1];
    SCOPED_TRACE(path);
    const AssetEntry* entry = assets.resolve(path);
    ASSERT_NE(entry, nullptr);
    // A missing file would resolve to the document, so a non-null entry proves nothing; the equal
    // path does.
    EXPECT_EQ(entry->path, path);
  }
  // An entry that fails to decompress comes back empty and so misses its size here too.
  for (const auto& entry : embedded_table()) EXPECT_EQ(decoded(entry).size(), entry.size) << entry.path;
}
#endif

}  // namespace
}  // namespace quelb::frontend_assets
