// The floor the program's window is measured against: the least a GTK window
// with a WebKitGTK view does to show a page. It opens a window of the given
// size on the page at the given address and says "QUELB-TEST: shown" once the
// page has drawn an element that matches the selector, detected by the same
// page script as the program's window (app/platform/linux/shown_probe.hpp).
// It runs until it is stopped.
//
//   bare_window <address> <selector> <width> <height>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/platform/linux/shown_probe.hpp"

namespace {

void on_shown(WebKitUserContentManager*, gpointer, gpointer) {
  std::printf("QUELB-TEST: shown\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <address> <selector> <width> <height>\n", argv[0]);
    return 2;
  }
  const std::string address = argv[1];
  const std::string selector = argv[2];
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  const std::string signal = "script-message-received::" + std::string(quelb::platform::kShownHandler);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_shown), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager,
                                                              std::string(quelb::platform::kShownHandler).c_str());
  WebKitUserScript* script = webkit_user_script_new(quelb::platform::shown_probe_script(selector).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  gtk_main();
  return 0;
}
