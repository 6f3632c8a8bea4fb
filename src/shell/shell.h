#pragma once
// The only way the core reaches the window toolkit. Every method may be
// called from any thread; backends marshal onto their main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/result.h"

namespace vantrove {

inline constexpr const char* kMainWindowLabel = "main";

enum class NavigationDecision { Allow, Cancel };

struct NavigationRequest {
  std::string url;          // full target URL, canonical form
  bool is_main_frame = true;   // the navigation targets the top frame
  bool is_redirect = false;    // the navigation is a server redirect
  std::string current_uri;  // what the top frame shows as the navigation starts
};
using NavigationHandler = std::function<NavigationDecision(const NavigationRequest&)>;

// A page command: name and JSON arguments (an object, as text).
struct CommandOutcome {
  enum class Kind { NotHandled, Resolved, Rejected };
  Kind kind = Kind::NotHandled;
  std::string value_json = "null";  // with Resolved
  std::string error;                // with Rejected
  static CommandOutcome not_handled() { return {}; }
  static CommandOutcome resolved(std::string json = "null") {
    return {Kind::Resolved, std::move(json), {}};
  }
  static CommandOutcome rejected(std::string error) { return {Kind::Rejected, "null", std::move(error)}; }
};
using CommandHandler =
    std::function<CommandOutcome(const std::string& name, const std::string& args_json)>;

struct MainWindowOptions {
  std::string label = kMainWindowLabel;
  std::string title;
  int width = 1440, height = 900;
  int min_width = 960, min_height = 600;
  std::string url;                  // loaded as an external page
  std::string init_script;          // top frame, document start, every load
  NavigationHandler on_navigation;  // main-thread; Allow or Cancel
};

// A menu item as data; rendered by the backend.
struct MenuItem {
  enum class Kind { Custom, Separator, Submenu, Standard };
  Kind kind = Kind::Custom;
  std::string id;           // custom: identifier delivered with the event; standard: role name
  std::string label;        // empty: the platform's label (standard items)
  std::string accelerator;  // e.g. "CmdOrCtrl+Shift+N"
  bool enabled = true;
  std::vector<MenuItem> children;  // submenu
};
struct AboutMetadata {
  std::string name, version, short_version, comments, website, website_label, authors, copyright;
};
struct MenuModel {
  std::vector<MenuItem> menus;  // top-level submenus, in order
  AboutMetadata about;
};
using MenuEventHandler = std::function<void(const std::string& id)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Evaluates a script in the window's top frame; result ignored. No-op when
  // the window does not exist.
  virtual void eval_script(const std::string& label, const std::string& script) = 0;
  virtual bool window_exists(const std::string& label) = 0;
  // Ends the event loop with the status. False when the request cannot be delivered.
  virtual bool request_exit(int status) = 0;
  // Hands a web or mail address to the system's default handler; failures ignored.
  virtual void open_url(const std::string& url) = 0;
  // The general pasteboard's items, in order, each with its string if it has
  // one; absent when there is no pasteboard or the items cannot be read.
  virtual std::optional<std::vector<std::optional<std::string>>> pasteboard_string_items() = 0;
};

// What start-up needs on the main thread beyond the Shell calls.
class DesktopShell : public Shell {
 public:
  // Main thread only.
  virtual Status build_main_window(const MainWindowOptions& options) = 0;
  virtual void install_close_handler() = 0;
  virtual Status set_menu(const MenuModel& model, MenuEventHandler on_event) = 0;
};

}  // namespace vantrove
