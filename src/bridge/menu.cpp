/*
 * Builds the menu bar as plain MenuModel data from small item constructors, and routes each custom
 * item id from a menu event to its action. Ids written in build_app_menu must match the strings
 * compared in handle_menu_event, or the item does nothing. The iMessage connect and history items
 * act without a window. Every other handled item first needs window "main", then sets the page's
 * location hash, evaluates a fixed script or opens an external URL.
 */
#include "bridge/menu.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/identity.h"
#include "bridge/device_token.h"
#include "platform/text.h"
#include "sync/history.h"

namespace vantrove {
namespace {

// A clickable item whose id is delivered to handle_menu_event when chosen.
MenuItem custom(std::string id, std::string label, std::string accelerator = {}) {
  MenuItem item;
  item.kind = MenuItem::Kind::Custom;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

// For Standard items the role name is stored in id; an empty label keeps the platform's own.
MenuItem standard(std::string role, std::string label = {}) {
  MenuItem item;
  item.kind = MenuItem::Kind::Standard;
  item.id = std::move(role);
  item.label = std::move(label);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return item;
}

// A submenu carries only a label and children; its id stays empty.
MenuItem submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem item;
  item.kind = MenuItem::Kind::Submenu;
  item.label = std::move(label);
  item.children = std::move(children);
  return item;
}

// Fills the About panel from build constants; only the website link and its label come from the
// build configuration.
AboutMetadata about_metadata(const BuildConfig& config) {
  AboutMetadata about;
  about.name = std::string(kProductName);
  about.version = std::string(kAppVersion);
  about.short_version = std::string(kAppVersion);
  about.comments = std::string(kAboutTagline);
  about.website = config.website_url();
  about.website_label = config.website_label();
  about.authors = std::string(kPackageAuthors);
  about.copyright = std::string(kAboutRights);
  return about;
}

// True when window "main" exists; menu events that drive the page are
// dropped otherwise (a hidden window still exists).
bool main_window_exists(const AppHandle& app) {
  Shell* shell = app.shell();
  return shell != nullptr && shell->window_exists(kMainWindowLabel);
}

// Without a shell the script is dropped.
void eval_in_main(const AppHandle& app, const std::string& script) {
  if (Shell* shell = app.shell()) shell->eval_script(kMainWindowLabel, script);
}

}  // namespace

Result<MenuModel> build_app_menu(const AppHandle& app) {
  MenuModel model;
  model.about = about_metadata(app.config());

  // Disabled below, so it shows as a text line that cannot be chosen.
  MenuItem version_line = custom("version-display", "Version " + std::string(kAppVersion));
  version_line.enabled = false;

  // The first submenu is titled with the product name and holds the About and Quit roles.
  model.menus.push_back(submenu(std::string(kProductName),
                                {
                                    standard("about", "About " + std::string(kProductName)),
                                    std::move(version_line),
                                    separator(),
                                    custom("preferences", "Preferences…", "CmdOrCtrl+,"),
                                    separator(),
                                    standard("services"),
                                    separator(),
                                    standard("hide"),
                                    standard("hide-others"),
                                    standard("show-all"),
                                    separator(),
                                    standard("quit"),
                                }));

  // File mixes hash routes (new-deal, new-contact), the window-free connect and history items, and
  // the standard close role.
  model.menus.push_back(
      submenu("File", {
                          custom("new-deal", "New Deal", "CmdOrCtrl+N"),
                          custom("new-contact", "New Contact", "CmdOrCtrl+Shift+N"),
                          separator(),
                          custom("connect-imessage", "Connect iMessage…"),
                          submenu("Sync iMessage History",
                                  {
                                      custom("sync-history-1y", "1 Year"),
                                      custom("sync-history-2y", "2 Years"),
                                      custom("sync-history-5y", "5 Years"),
                                      custom("sync-history-all", "All Time"),
                                  }),
                          separator(),
                          standard("close-window", "Close Window"),
                      }));

  model.menus.push_back(submenu("Edit", {
                                            standard("undo"),
                                            standard("redo"),
                                            separator(),
                                            standard("cut"),
                                            standard("copy"),
                                            standard("paste"),
                                            standard("select-all"),
                                        }));

  // Reload and Force Reload run the same script in handle_menu_event. The sidebar toggle acts only
  // when the page defines setSidebarCollapsed.
  model.menus.push_back(
      submenu("View", {
                          custom("reload", "Reload", "CmdOrCtrl+R"),
                          custom("force-reload", "Force Reload", "CmdOrCtrl+Shift+R"),
                          separator(),
                          custom("view-today", "Today", "CmdOrCtrl+1"),
                          custom("view-brief", "Brief", "CmdOrCtrl+2"),
                          custom("view-messages", "Messages", "CmdOrCtrl+3"),
                          custom("view-pipeline", "Pipeline", "CmdOrCtrl+4"),
                          separator(),
                          custom("toggle-sidebar", "Toggle Sidebar", "CmdOrCtrl+\\"),
                      }));

  // Only standard roles here, so none of these reach handle_menu_event.
  model.menus.push_back(submenu("Window", {
                                              standard("minimize"),
                                              standard("zoom", "Zoom"),
                                              standard("fullscreen"),
                                          }));

  // Both Help items open URLs from the build configuration rather than navigating the page.
  model.menus.push_back(
      submenu("Help", {
                          custom("help-docs", std::string(kProductName) + " Help"),
                          custom("help-feedback", "Send Feedback"),
                      }));

  return model;
}

// For example, "#today" becomes window.location.hash = '#today'.
void set_location_hash(const AppHandle& app, const std::string& hash) {
  // A backslash is escaped too, so that the literal always ends where it
  // should and the page receives the hash text unchanged.
  eval_in_main(app, "window.location.hash = '" + escape_js_single_quoted(hash) + "'");
}

void open_external_url(const AppHandle& app, const std::string& url) {
  if (Shell* shell = app.shell()) shell->open_url(url);
}

// Checks run in a fixed order: window-free actions first, then the hash table, then the window
// gate.
void handle_menu_event(const AppHandle& app, const std::string& id) {
  // These act without a window. Their results, if any, are reported by
  // the operations themselves.
  if (id == "connect-imessage") {
    connect_imessage_from_clipboard(app);
    return;
  }
  // "sync-history-all" maps to an empty years value, while the others carry 1, 2 or 5.
  struct HistoryItem {
    const char* id;
    std::optional<std::uint32_t> years;
  };
  static const HistoryItem kHistoryItems[] = {
      {"sync-history-1y", 1u},
      {"sync-history-2y", 2u},
      {"sync-history-5y", 5u},
      {"sync-history-all", std::nullopt},
  };
  for (const auto& item : kHistoryItems) {
    if (id == item.id) {
      request_history_backfill(app, item.years);
      return;
    }
  }

  struct HashRoute {
    const char* id;
    const char* hash;
  };
  // "view-messages" goes to "#email", not to a "#messages" hash.
  static constexpr HashRoute kHashRoutes[] = {
      {"preferences", "#settings"},   {"new-deal", "#new-deal"}, {"new-contact", "#new-contact"},
      {"view-today", "#today"},       {"view-brief", "#brief"},  {"view-messages", "#email"},
      {"view-pipeline", "#pipeline"},
  };
  const HashRoute* route = nullptr;
  // There is no break, but ids in the table are distinct, so at most one entry matches.
  for (const auto& r : kHashRoutes) {
    if (id == r.id) route = &r;
  }
  // The set of ids that need the page; anything else, unknown ids included, ends at the next line
  // without effect.
  const bool page_item = route != nullptr || id == "reload" || id == "force-reload" ||
                         id == "toggle-sidebar" || id == "help-docs" || id == "help-feedback";
  // The id test comes before the window test, so ids outside the set never touch the shell.
  if (!page_item || !main_window_exists(app)) return;

  if (route != nullptr) {
    set_location_hash(app, route->hash);
  } else if (id == "reload" || id == "force-reload") {
    eval_in_main(app, kReloadScript);
  } else if (id == "toggle-sidebar") {
    eval_in_main(app, kToggleSidebarScript);
  } else if (id == "help-docs") {
    // Help items open an external URL, yet they are still dropped without window "main" because
    // page_item counts them.
    open_external_url(app, app.config().help_url());
  } else if (id == "help-feedback") {
    open_external_url(app, app.config().feedback_url());
  }
}

}  // namespace vantrove
