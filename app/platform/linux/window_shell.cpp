#include "app/platform/linux/window_shell.hpp"

#include <algorithm>
#include <csignal>
#include <future>
#include <span>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/icon/icon.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/graphics.hpp"
#include "app/platform/linux/shown_probe.hpp"
#include "app/version.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/redact.hpp"

namespace quelb::platform {

namespace {

constexpr std::string_view kTarget = "QUELB::platform::window";

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

class GtkMainWindow final : public MainWindowControl {
 public:
  explicit GtkMainWindow(GtkWindow* window) : window_(window) {}
  base::IoResult<void> unminimize() override {
    gtk_window_deiconify(window_);
    return {};
  }
  base::IoResult<void> set_focus() override {
    gtk_window_present(window_);
    return {};
  }

 private:
  GtkWindow* window_;
};

class GtkWindowShell final : public WindowShell {
 public:
  void open_main_window(WindowOptions options) override {
    options_ = std::move(options);
    // Website data only in memory: nothing of a run survives it.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Without a graphics processor, compositing through OpenGL draws every
    // layer in software: the project list's first frame took a second of the
    // processor that way, and a small part of it painted directly.
    if (!draws_with_gpu()) {
      base::log_info(kTarget, "no graphics processor: the window paints its pages without compositing");
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWindowShell::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWindowShell::on_load_changed), this);
    if (options_.shown_probe) add_shown_probe(WEBKIT_WEB_VIEW(view));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, options_.title.c_str());
    if (options_.size) {
      gtk_window_set_default_size(window_, static_cast<gint>(options_.size->width),
                                  static_cast<gint>(options_.size->height));
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkWindowShell::on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkWindowShell::on_window_state), this);
    gtk_widget_show_all(window);
    if (options_.maximized) gtk_window_maximize(window_);
    control_ = std::make_unique<GtkMainWindow>(window_);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options_.url.c_str());
  }

  MainWindowControl* main_window() override { return control_.get(); }
  // The parent of the dialogs; null before the window opens.
  GtkWindow* gtk_main_window() const { return window_; }

  void run(int stop_fd) override {
    // A stop signal ends the loop as closing the window does, so the program
    // ends in order: its downloads stopped and their part files removed.
    const guint stop = stop_fd >= 0 ? g_unix_fd_add(stop_fd, G_IO_IN, &quit_loop_on_stop, nullptr) : 0;
    gtk_main();
    if (stop != 0) g_source_remove(stop);
  }

  void post(std::function<void()> task) override {
    g_main_context_invoke(nullptr, &run_posted, new std::function<void()>(std::move(task)));
  }

  std::string webview_version() const override {
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
  }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkWindowShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !self->options_.allow_navigation || !self->options_.allow_navigation(uri)) {
      base::log_warn(kTarget, "navigation outside the program refused: {}",
                     base::redact_url(uri == nullptr ? "" : uri));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWindowShell*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (self->options_.on_load_finished) self->options_.on_load_finished();
  }

  void add_shown_probe(WebKitWebView* view) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const std::string signal = fmt::format("script-message-received::{}", kShownHandler);
    auto shown = +[](WebKitUserContentManager*, gpointer, gpointer data) {
      auto* self = static_cast<GtkWindowShell*>(data);
      if (self->options_.shown_probe->on_shown) self->options_.shown_probe->on_shown();
    };
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(shown), this);
    webkit_user_content_manager_register_script_message_handler(manager, std::string(kShownHandler).c_str());
    WebKitUserScript* script = webkit_user_script_new(shown_probe_script(options_.shown_probe->selector).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWindowShell*>(data)->report_size();
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkWindowShell*>(data)->report_size();
    return FALSE;
  }

  static gboolean quit_loop_on_stop(gint, GIOCondition, gpointer) {
    // The pipe stays readable, so a loop nested in this one ends as well.
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  void report_size() {
    if (!options_.on_resize || window_ == nullptr) return;
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window_, &width, &height);
    double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (width == last_width_ && height == last_height_ && gtk_window_is_maximized(window_) == last_maximized_) return;
    last_width_ = width;
    last_height_ = height;
    last_maximized_ = gtk_window_is_maximized(window_);
    options_.on_resize(width * scale, height * scale, scale, last_maximized_);
  }

  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<GtkMainWindow> control_;
  gint last_width_ = -1;
  gint last_height_ = -1;
  gboolean last_maximized_ = FALSE;
};

// The GTK file chooser, run on the shell's thread while the asking task waits.
// A dialog of our own rather than GtkFileChooserNative: outside a sandbox that
// is this dialog anyway, and only our own can be given what a user needs of
// it: to open where the command says (GTK otherwise shows its "Recent" view,
// empty for a new user), to belong to the main window, to take the keyboard
// when it opens, and a location entry that keeps a typed path as typed.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindowShell& shell) : shell_(shell) {}

  std::optional<std::filesystem::path> pick_file(const DialogRequest& request) override {
    return first(ask(DialogKind::PickFile, request));
  }
  std::vector<std::filesystem::path> pick_files(const DialogRequest& request) override {
    return ask(DialogKind::PickFiles, request);
  }
  std::optional<std::filesystem::path> pick_folder(const DialogRequest& request) override {
    return first(ask(DialogKind::PickFolder, request));
  }
  std::optional<std::filesystem::path> save_file(const DialogRequest& request) override {
    return first(ask(DialogKind::SaveFile, request));
  }
  std::vector<std::filesystem::path> pick_folders(const DialogRequest& request) override {
    return ask(DialogKind::PickFolders, request);
  }

 private:
  static GtkFileChooserAction action_of(DialogKind kind) {
    switch (kind) {
      case DialogKind::PickFolder:
      case DialogKind::PickFolders: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      case DialogKind::SaveFile: return GTK_FILE_CHOOSER_ACTION_SAVE;
      case DialogKind::PickFile:
      case DialogKind::PickFiles: break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
  }

  // A filter as the program matches it (platform::fits_filters): GTK's own
  // patterns would take "*.unitypackage" in lower case only, and the file
  // the dialog shows is then one the check of its answer takes.
  static GtkFileFilter* filter_of(const FileFilter& filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    auto fits = +[](const GtkFileFilterInfo* info, gpointer data) -> gboolean {
      const std::filesystem::path name =
          info->filename != nullptr ? std::filesystem::path(info->filename).filename()
                                    : std::filesystem::path(info->display_name != nullptr ? info->display_name : "");
      return fits_filters(name.native(), std::span<const FileFilter>(static_cast<const FileFilter*>(data), 1));
    };
    auto forget = +[](gpointer data) { delete static_cast<FileFilter*>(data); };
    const auto needs = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
    gtk_file_filter_add_custom(f, needs, fits, new FileFilter(filter), forget);
    return f;
  }

  // The dialog's answer when Enter chose a typed path.
  static constexpr gint kTypedResponse = 1;

  // Where the dialog opens: the command's folder, else the home folder. Only
  // an open dialog can be given a file to select, and GTK selects it only
  // when it exists; otherwise the dialog just starts in the folder.
  static void place(GtkFileChooser* chooser, GtkFileChooserAction action, const DialogRequest& request) {
    const std::string folder =
        request.start_folder.empty() ? std::string(g_get_home_dir()) : request.start_folder.native();
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
      return;
    }
    if (!request.file_name.empty()) {
      const std::filesystem::path file = std::filesystem::path(folder) / request.file_name;
      std::error_code error;
      if (std::filesystem::exists(file, error) && gtk_file_chooser_set_filename(chooser, file.c_str())) return;
    }
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  }

  // The location entry, the first time it takes the keyboard: a typed path
  // is kept as typed, and Enter on it acts at once.
  static void on_set_focus(GtkWindow* dialog, GtkWidget* focus, gpointer) {
    if (focus == nullptr || !GTK_IS_ENTRY(focus) || g_object_get_data(G_OBJECT(focus), "quelb-location") != nullptr) {
      return;
    }
    g_object_set_data(G_OBJECT(focus), "quelb-location", focus);
    g_object_set_data(G_OBJECT(dialog), "quelb-location", focus);
    // GTK completes a name as the folder's listing arrives: inline, where the
    // next key typed lands beside the completion instead of over it, so a
    // path typed at speed comes out mangled ("/tmp/homeome2"); and in a list
    // that takes Enter for itself and opens the folder it offers instead of
    // choosing the one typed. What is typed stays as typed; Tab still
    // completes.
    if (GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus))) {
      auto off = +[](GObject* object, GParamSpec*, gpointer) {
        auto* c = GTK_ENTRY_COMPLETION(object);
        if (gtk_entry_completion_get_inline_completion(c)) gtk_entry_completion_set_inline_completion(c, FALSE);
      };
      g_signal_connect(completion, "notify::inline-completion", G_CALLBACK(off), nullptr);
      off(G_OBJECT(completion), nullptr, nullptr);
      gtk_entry_completion_set_popup_completion(completion, FALSE);
    }
    g_signal_connect(focus, "key-press-event", G_CALLBACK(&GtkDialogs::on_entry_key), dialog);
  }

  // Enter on a typed path, decided from the disk rather than from GTK's
  // listing of the folder typed into, which may not have arrived yet (GTK
  // then takes the path for a folder to open and completes into it): a
  // folder is chosen by a folder dialog and opened by a file dialog, a file
  // is chosen by a file dialog. Anything else, and every save, GTK answers.
  static gboolean on_entry_key(GtkWidget* entry, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter) {
      return FALSE;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(data);
    const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    if (action != GTK_FILE_CHOOSER_ACTION_OPEN && action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) return FALSE;
    const std::string typed = gtk_entry_get_text(GTK_ENTRY(entry));
    if (typed.empty()) return FALSE;
    std::filesystem::path path;
    if (typed == "~" || typed.starts_with("~/")) {
      path = std::string(g_get_home_dir()) + typed.substr(1);
    } else if (typed.front() == '/') {
      path = typed;
    } else {
      gchar* folder = gtk_file_chooser_get_current_folder(chooser);
      if (folder == nullptr) return FALSE;
      path = std::filesystem::path(folder) / typed;
      g_free(folder);
    }
    path = base::paths::lexically_folder(path);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) return FALSE;
    if (std::filesystem::is_directory(status) && action == GTK_FILE_CHOOSER_ACTION_OPEN) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
      gtk_entry_set_text(GTK_ENTRY(entry), "");
      return TRUE;
    }
    if (std::filesystem::is_directory(status) != (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)) return FALSE;
    // An answer of our own: GTK would check the accept button's answer
    // against its own idea of the entry again.
    g_object_set_data_full(G_OBJECT(chooser), "quelb-typed", g_strdup(path.c_str()), g_free);
    gtk_dialog_response(GTK_DIALOG(chooser), kTypedResponse);
    return TRUE;
  }

  // Fits the dialog on its monitor, and gives it the keyboard: without a
  // window manager nobody else would.
  static void on_map(GtkWidget* widget, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget));
    if (monitor != nullptr) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      gint width = 0;
      gint height = 0;
      gtk_window_get_size(window, &width, &height);
      if (width > area.width || height > area.height) {
        gtk_window_resize(window, std::min(width, area.width * 9 / 10), std::min(height, area.height * 9 / 10));
        gtk_window_move(window, area.x + area.width / 20, area.y + area.height / 20);
      }
    }
    gtk_window_present(window);
  }

  static const char* accept_label(GtkFileChooserAction action) {
    switch (action) {
      case GTK_FILE_CHOOSER_ACTION_SAVE: return g_dgettext("gtk30", "_Save");
      case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER: return g_dgettext("gtk30", "_Select");
      default: return g_dgettext("gtk30", "_Open");
    }
  }

  // The paths the dialog holds now: the typed one Enter chose, or its selection.
  static std::vector<std::filesystem::path> chosen_in(GtkWidget* dialog, gint response) {
    std::vector<std::filesystem::path> chosen;
    if (response == kTypedResponse) {
      chosen.emplace_back(static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "quelb-typed")));
    } else if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = names; item != nullptr; item = item->next) {
        chosen.emplace_back(static_cast<const char*>(item->data));
      }
      g_slist_free_full(names, g_free);
    }
    return chosen;
  }

  // Says why the choice was not taken, over the dialog, which stays open.
  static void tell_refusal(GtkWidget* dialog, Refusal refusal) {
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* message = gtk_message_dialog_new(GTK_WINDOW(dialog), flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                                std::string(refusal_text(refusal)).c_str());
    // Its chooser's title: a window without one is named after the program.
    gtk_window_set_title(GTK_WINDOW(message), gtk_window_get_title(GTK_WINDOW(dialog)));
    g_signal_connect_after(message, "map", G_CALLBACK(&GtkDialogs::on_map), nullptr);
    gtk_dialog_run(GTK_DIALOG(message));
    gtk_widget_destroy(message);
    // The keyboard back to the chooser: without a window manager nobody
    // else would give it.
    gtk_window_present(GTK_WINDOW(dialog));
    // What was typed stays to be mended, selected so that a new path typed
    // replaces it.
    if (auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), "quelb-location"))) {
      gtk_widget_grab_focus(entry);
      gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    }
  }

  std::vector<std::filesystem::path> ask(DialogKind kind, const DialogRequest& request) {
    std::promise<std::vector<std::filesystem::path>> answer;
    auto result = answer.get_future();
    shell_.post([&] {
      const GtkFileChooserAction action = action_of(kind);
      GtkWindow* parent = shell_.gtk_main_window();
      // Without a title of its own a GTK window is named after the program.
      const std::string title = dialog_title(kind, request);
      GtkWidget* dialog =
          gtk_file_chooser_dialog_new(title.c_str(), parent, action, g_dgettext("gtk30", "_Cancel"),
                                      GTK_RESPONSE_CANCEL, accept_label(action), GTK_RESPONSE_ACCEPT, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      gtk_file_chooser_set_select_multiple(chooser, chooses_several(kind));
      place(chooser, action, request);
      for (const auto& filter : request.filters) gtk_file_chooser_add_filter(chooser, filter_of(filter));
      g_signal_connect(dialog, "set-focus", G_CALLBACK(&GtkDialogs::on_set_focus), nullptr);
      g_signal_connect_after(dialog, "map", G_CALLBACK(&GtkDialogs::on_map), nullptr);
      std::vector<std::filesystem::path> chosen;
      for (;;) {
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        chosen = chosen_in(dialog, response);
        if (chosen.empty()) break;
        const auto refused = check_choice(kind, request, chosen);
        if (!refused) break;
        tell_refusal(dialog, *refused);
        chosen.clear();
      }
      gtk_widget_destroy(dialog);
      answer.set_value(std::move(chosen));
    });
    return result.get();
  }

  GtkWindowShell& shell_;
};

// The program's icon for every window that has none of its own.
void set_default_icon() {
  const auto pixels = icon::rgba();
  GBytes* bytes = g_bytes_new_static(pixels.data(), pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon::kSize, icon::kSize, icon::kSize * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

std::unique_ptr<WindowShell> WindowShell::create(int* argc, char*** argv) {
  // GTK names the application after the program unless told otherwise: the
  // window's class on X11 and its app id on Wayland, by which desktops find
  // our desktop entry and icon. (A GtkApplication would also claim the name
  // on the session bus; the single-instance guard does that job already.)
  g_set_prgname(std::string(kApplicationId).c_str());
  if (!gtk_init_check(argc, argv)) return nullptr;
  set_default_icon();
  return std::make_unique<GtkWindowShell>();
}

// Every shell is the GTK one (create() makes no other).
void install_gtk_dialogs(WindowShell& shell) {
  set_dialogs(std::make_shared<GtkDialogs>(static_cast<GtkWindowShell&>(shell)));
}

}  // namespace quelb::platform
