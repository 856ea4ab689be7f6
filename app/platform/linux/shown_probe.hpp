#pragma once
// A page script for tests and benchmarks of a window: it tells the window once
// the page has drawn an element that matches a CSS selector. "Drawn" is the
// second animation frame after the element came into the document: the frame
// that first held it has then been painted. The window hears it as a script
// message to the handler kShownHandler, whose body is the page's address.
//
// One text for every window measured by it, so that the program's window and
// the bare window a benchmark sets beside it call the same moment "shown".

#include <string>
#include <string_view>

namespace quelb::platform {

inline constexpr std::string_view kShownHandler = "quelbShown";

// The script, for the top frame at the start of each document.
inline std::string shown_probe_script(std::string_view selector) {
  std::string quoted = "\"";
  for (char c : selector) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return "(() => {\n"
         "  const selector = " +
         quoted +
         ";\n"
         "  const report = () => requestAnimationFrame(() => requestAnimationFrame(() =>\n"
         "    window.webkit.messageHandlers." +
         std::string(kShownHandler) +
         ".postMessage(document.URL)));\n"
         "  if (document.querySelector(selector)) return report();\n"
         "  const observer = new MutationObserver(() => {\n"
         "    if (!document.querySelector(selector)) return;\n"
         "    observer.disconnect();\n"
         "    report();\n"
         "  });\n"
         "  observer.observe(document, { childList: true, subtree: true });\n"
         "})();\n";
}

}  // namespace quelb::platform
