#pragma once
// GTK 3 + WebKitGTK 4.1 backend of the shell. GTK and WebKit objects are
// touched only on the main thread; dispatch_to_main() is the one way in
// from other threads. This header includes no GTK header.
#include <functional>
#include <memory>
#include <string>

#include "app/result.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vantrove {

struct GtkShellOptions {
  // Page commands: only calls from the top frame of the main window reach
  // on_command, and only while is_trusted_page(current top-frame URI) holds.
  CommandHandler on_command;
  std::function<bool(const std::string& uri)> is_trusted_page;
  // Bridge scripts: the isolated world's name, the script run in it and the
  // main-world script that gives the page its promise-returning call.
  std::string bridge_world_name;
  std::string bridge_isolated_script;
  std::string bridge_main_script;
  // Navigations whose path starts with this prefix are reported as top-frame
  // navigations only when the top frame's own document announced them (the
  // navigation policy signal cannot tell a sub-frame apart by itself).
  std::string confirmed_path_prefix;
  // Hands an address to the system's default handler (platform layer).
  std::function<void(const std::string& url)> url_opener;
};

class GtkShell : public DesktopShell, public std::enable_shared_from_this<GtkShell> {
 public:
  // Initialises GTK; returns an error when no display can be opened.
  static Result<std::shared_ptr<GtkShell>> create(GtkShellOptions options);
  ~GtkShell() override;

  // Main thread only.
  Status build_main_window(const MainWindowOptions& options) override;
  void install_close_handler() override;
  Status set_menu(const MenuModel& model, MenuEventHandler on_event) override;

  // Runs the event loop; calls setup once on the main thread when the loop is
  // ready. A setup error ends the loop and is returned. Otherwise returns the
  // status passed to request_exit (0 when the loop simply ended).
  Result<int> run(std::function<Status()> setup);

  // Runs fn on the main thread (queued; returns at once).
  static void dispatch_to_main(std::function<void()> fn);

  // Shell
  void eval_script(const std::string& label, const std::string& script) override;
  bool window_exists(const std::string& label) override;
  bool request_exit(int status) override;
  void open_url(const std::string& url) override;
  std::optional<std::vector<std::optional<std::string>>> pasteboard_string_items() override;

  // For window tests (main thread).
  GtkWidget* main_window_widget() const;
  WebKitWebView* main_web_view() const;
  GtkWidget* menu_item_widget(const std::string& id) const;  // by identifier or role
  GtkWidget* about_dialog_widget() const;                    // while the About dialog is open

  struct Impl;

 private:
  explicit GtkShell(GtkShellOptions options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrove
