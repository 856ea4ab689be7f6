#pragma once
// The served document's content policy. Scripts come only from the program's
// own origin; style elements may also be inline when they carry the nonce of
// the response that served the page, so the page's dialogs and menus can add
// the scroll lock they insert as a <style> element, and nothing injected into
// the page can add styles of its own. The page reads its nonce from
// <meta property="csp-nonce" content="<nonce>">.
//
//   auto nonce = make_style_nonce();
//   response.set("Content-Security-Policy", document_policy(*nonce));
//   body = with_nonce_meta(html, *nonce);

#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace quelb::server {

// 128 fresh random bits in base64; a new one for every response.
base::IoResult<std::string> make_style_nonce();

// The document's Content-Security-Policy value, allowing style elements that
// carry `nonce`.
std::string document_policy(std::string_view nonce);

// `html` with the nonce's meta element as the first child of its head (after
// the doctype, or first, when it has no head tag).
std::string with_nonce_meta(std::string_view html, std::string_view nonce);

// `html` for the page at `path`: the build notes the files a page needs first
// in a comment, <!--preload /projects <link ...>...-->, which a static server
// hands on as a comment; for the page it names (a trailing "/" aside) the
// comment gives way to its links, so the browser asks for those files with
// the entry instead of once the entry has run.
std::string with_page_preloads(std::string_view html, std::string_view path);

}  // namespace quelb::server
