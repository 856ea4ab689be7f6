/*
 * Checks two edits to a document's HTML: placing the nonce's meta element, and opening the preload
 * note that names the requested path. Both functions return the edited text, so whole strings are
 * compared. Inputs that offer no place or no matching note sit in the same tables as those that
 * do.
 */
#include "app/server/document.hpp"

#include <gtest/gtest.h>

namespace quelb::server {
namespace {

TEST(Document, TheNonceMetaOpensTheHeadOrFollowsTheDoctype) {
  constexpr std::string_view kMeta = R"(<meta property="csp-nonce" content="N0+/=">)";
  struct Row {
    std::string_view html;
    std::size_t at;  // where the meta element must stand
  };
  // The offset is where the opening head tag ends: 15 characters of doctype, 6 of html and 6 of
  // head make 27 in the first row. A header element is not a head, so without a doctype the meta
  // element goes to 0.
  const Row rows[] = {
      {"<!doctype html><html><head><title>t</title></head></html>", 27},
      {"<!DOCTYPE html>\n<HEAD data-x=\"1\">\n<script src=/a.js></script>", 33},
      {"<html><head\n><body>", 13},
      {"<header>no head here</header>", 0},
      {"<!doctype html><body><header>x</header></body>", 15},
      {"  <!doctype html", 16},  // an unclosed doctype: at the end
      {"<head", 0},              // the end of the text is no tag
      {"", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.html);
    const std::string out = with_nonce_meta(row.html, "N0+/=");
    EXPECT_EQ(out.substr(row.at, kMeta.size()), kMeta);
    // With the meta element cut out again the input must be back, byte for byte.
    EXPECT_EQ(out.substr(0, row.at) + out.substr(row.at + kMeta.size()), row.html);
  }
}

TEST(Document, APagesPreloadNoteOpensOnlyForThatPage) {
  constexpr std::string_view kHtml =
      "<head><script src=/a.js></script><!--preload /projects <link rel=modulepreload href=/p.js>-->"
      "<!--a comment--><!--preload /setup/x <link href=/s.js>--></head>";
  struct Row {
    std::string_view path;
    std::string_view html;
  };
  const Row rows[] = {
      {"/projects",
       "<head><script src=/a.js></script><link rel=modulepreload href=/p.js>"
       "<!--a comment--><!--preload /setup/x <link href=/s.js>--></head>"},
      {"/projects/",
       "<head><script src=/a.js></script><link rel=modulepreload href=/p.js>"
       "<!--a comment--><!--preload /setup/x <link href=/s.js>--></head>"},
      {"/setup/x/",
       "<head><script src=/a.js></script><!--preload /projects <link rel=modulepreload href=/p.js>-->"
       "<!--a comment--><link href=/s.js></head>"},
      {"/", kHtml},
      {"/projects/manage", kHtml},
      {"/project", kHtml},
  };
  // One trailing slash on the path makes no difference, but a longer or shorter path matches no
  // note.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(with_page_preloads(kHtml, row.path), row.html);
  }
  // A note without its end, or without links, stays as it is.
  EXPECT_EQ(with_page_preloads("<!--preload /projects <link>", "/projects"), "<!--preload /projects <link>");
  EXPECT_EQ(with_page_preloads("<!--preload /projects-->", "/projects"), "<!--preload /projects-->");
}

}  // namespace
}  // namespace quelb::server
