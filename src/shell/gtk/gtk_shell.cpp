/*
 * Implements the GTK/WebKitGTK desktop shell: one main window holding a web view, a menu bar built
 * from a MenuModel, a local URL scheme, and a script bridge. create initializes GTK and registers
 * the scheme. build_main_window attaches user scripts, message handlers and the decide-policy hook
 * before the view loads; set_menu needs that window, and run enters gtk_main. Page commands arrive
 * as script messages, are checked against the top frame's current URI, and are passed to
 * options.on_command. Top-frame navigations under confirmed_path_prefix are decided once the
 * page's own announcement matches them, or after a short wait; other threads reach GTK through
 * dispatch_to_main.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>

#include "app/web_shim.h"
#include "platform/text.h"
#include "platform/url.h"

namespace vantrove {
namespace {

// The custom scheme that serve_local answers and that create registers as secure.
constexpr const char* kLocalScheme = "vantrove";
constexpr const char* kMessageHandlerName = "vantrove";
constexpr const char* kNavigateHandlerName = "vantroveNavigate";
// How long a navigation decision waits for the top frame's announcement.
constexpr guint kConfirmWaitMs = 400;
// Announcements older than this are discarded by take_announcement and cannot confirm a later
// navigation.
constexpr gint64 kAnnouncementLifetimeUs = 5 * G_USEC_PER_SEC;

// Runs in the isolated world of the top frame only: announces each top-frame
// navigation (Navigation API "navigate" event) whose path has the prefix.
std::string navigate_watch_script(const std::string& prefix) {
  // The prefix is escaped and single-quoted so it forms a JS string literal. The script does
  // nothing where window.navigation is absent and swallows URL parse errors.
  const std::string quoted = "'" + escape_js_single_quoted(prefix) + "'";
  return "(function(){if(!window.navigation)return;var p=" + quoted +
         ";window.navigation.addEventListener('navigate',function(e){try{var u=new URL(e.destination.url);"
         "if(u.pathname.indexOf(p)===0)window.webkit.messageHandlers." +
         std::string(kNavigateHandlerName) + ".postMessage(e.destination.url);}catch(_){}});})();";
}

// Heap box that carries a std::function through the C callback of g_main_context_invoke_full;
// free_dispatched deletes it once the call is done.
struct Dispatched {
  std::function<void()> fn;
};

gboolean run_dispatched(gpointer data) {
  static_cast<Dispatched*>(data)->fn();
  // Runs only once, because the source is removed after its first call.
  return G_SOURCE_REMOVE;
}
void free_dispatched(gpointer data) { delete static_cast<Dispatched*>(data); }

// True when the calling thread owns the default main context, which is where GTK calls can be made
// directly.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// "CmdOrCtrl+Shift+N" -> "<Control><Shift>n"; Cmd maps to Control here.
std::string gtk_accelerator_text(const std::string& accel) {
  std::string out, key;
  std::size_t start = 0;
  // Each segment before a '+' is read as a modifier and the last segment is the key; modifier
  // names not listed below are dropped.
  while (start <= accel.size()) {
    std::size_t plus = accel.find('+', start);
    // a trailing "+" is the key itself
    if (plus == start && plus == accel.size() - 1) plus = std::string::npos;
    std::string part = accel.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      key = part;
      break;
    }
    if (part == "CmdOrCtrl" || part == "Cmd" || part == "Command" || part == "Ctrl" ||
        part == "Control" || part == "CommandOrControl") {
      out += "<Control>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      out += "<Alt>";
    } else if (part == "Super") {
      out += "<Super>";
    }
    start = plus + 1;
  }
  // Punctuation keys become GDK key names and single characters are lower-cased: "Alt+," gives
  // "<Alt>comma", and "Ctrl++" keeps "+" as the key, giving "<Control>+".
  static const std::map<std::string, std::string> names = {
      {",", "comma"}, {"\\", "backslash"}, {".", "period"}, {"/", "slash"},
      {";", "semicolon"}, {"=", "equal"}, {"-", "minus"}, {"[", "bracketleft"},
      {"]", "bracketright"}, {"'", "apostrophe"}, {"`", "grave"}};
  auto it = names.find(key);
  if (it != names.end()) {
    key = it->second;
  } else if (key.size() == 1) {
    key = std::string(1, static_cast<char>(g_ascii_tolower(key[0])));
  }
  return out + key;
}

}  // namespace

struct GtkShell::Impl {
  GtkShellOptions options;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkAccelGroup* accel = nullptr;
  // Atomic so that eval_script and window_exists can read it outside the GTK thread; the window
  // itself is only touched in dispatched work.
  std::atomic<bool> window_built{false};
  NavigationHandler on_navigation;
  MenuEventHandler on_menu;
  MenuModel menu_model;
  // Set by request_exit or by the quit role, and returned by run after gtk_main ends.
  std::atomic<int> exit_status{0};
  // The only label the window answers to; eval_script and window_exists ignore any other.
  std::string label = kMainWindowLabel;
  // A navigation held back from on_navigation. decision carries an extra reference, which is
  // dropped once the decision is made.
  struct Pending {
    WebKitPolicyDecision* decision;
    NavigationRequest request;
    guint timeout_id;
  };
  std::vector<Pending> pending;                              // decisions awaiting confirmation
  std::vector<std::pair<std::string, gint64>> announced;     // top-frame URLs, with time

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    // Other decision types fall through to WebKit's default because the handler returns FALSE.
    // Returning TRUE means this handler will call use or ignore itself.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    // With no navigation handler installed, every request gets WebKit's default handling.
    if (!self->on_navigation) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    NavigationRequest r;
    r.url = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    r.is_redirect = webkit_navigation_action_is_redirect(action);
    const char* frame = webkit_navigation_action_get_frame_name(action);
    // New-window requests never count as main-frame. A navigation action counts as main-frame when
    // its frame name is absent or empty.
    r.is_main_frame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                      (frame == nullptr || *frame == '\0');
    const char* cur = webkit_web_view_get_uri(view);
    r.current_uri = cur ? cur : "";
    // Only top-frame navigations whose path starts with the confirmed prefix need the page's
    // announcement. An announcement that has already arrived is consumed here and the request is
    // decided at once.
    if (r.is_main_frame && self->needs_confirmation(r.url)) {
      if (!self->take_announcement(r.url)) {
        // Wait briefly for the top frame's announcement; without it the
        // navigation counts as a sub-frame one.
        g_object_ref(decision);
        Pending p{decision, r, 0};
        self->pending.push_back(p);
        // The timer id is kept so that an announcement arriving in time can cancel the timer.
        self->pending.back().timeout_id =
            g_timeout_add(kConfirmWaitMs, &Impl::on_confirm_timeout, self);
        return TRUE;
      }
    }
    self->decide(decision, r);
    return TRUE;
  }

  void decide(WebKitPolicyDecision* decision, const NavigationRequest& r) {
    // Any result other than Cancel lets the navigation proceed.
    if (on_navigation(r) == NavigationDecision::Cancel) {
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
  }

  std::map<std::string, GtkWidget*> menu_items;
  GtkWidget* about_dialog = nullptr;
  void run_standard(const std::string& role);
  void show_about();
  GtkWidget* build_menu_item(const MenuItem& item);

  bool needs_confirmation(const std::string& url) const {
    // An empty prefix turns confirmation off. Otherwise the parsed path must start with the
    // prefix, and a URL that fails to parse never needs confirmation.
    if (options.confirmed_path_prefix.empty()) return false;
    auto parsed = parse_url(url);
    return parsed && parsed->path.rfind(options.confirmed_path_prefix, 0) == 0;
  }

  bool take_announcement(const std::string& url) {
    gint64 now = g_get_monotonic_time();
    // Removes expired entries while searching and erases the match, so one announcement confirms
    // exactly one navigation. Entries after the match are left for a later call.
    for (auto it = announced.begin(); it != announced.end();) {
      if (now - it->second > kAnnouncementLifetimeUs) {
        it = announced.erase(it);
      } else if (it->first == url) {
        announced.erase(it);
        return true;
      } else {
        ++it;
      }
    }
    return false;
  }

  static gboolean on_confirm_timeout(gpointer user) {
    auto* self = static_cast<Impl*>(user);
    // The oldest pending decision is the one whose wait ended.
    if (!self->pending.empty()) {
      // Copied by value because erase invalidates the front element.
      Pending p = self->pending.front();
      self->pending.erase(self->pending.begin());
      // Without a timely announcement, the request is passed on as a sub-frame navigation.
      p.request.is_main_frame = false;
      self->decide(p.decision, p.request);
      // Drops the reference taken in on_decide_policy.
      g_object_unref(p.decision);
    }
    return G_SOURCE_REMOVE;
  }

  static void on_navigate_announced(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer user) {
    auto* self = static_cast<Impl*>(user);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only string messages carry URLs; anything else is ignored.
    if (!jsc_value_is_string(value)) return;
    char* s = jsc_value_to_string(value);
    std::string url = s ? s : "";
    g_free(s);
    // A pending decision for the same URL is settled now as a main-frame navigation and its
    // timeout is cancelled. Otherwise the URL is stored, because the announcement can arrive
    // before decide-policy.
    for (auto it = self->pending.begin(); it != self->pending.end(); ++it) {
      if (it->request.url == url) {
        Pending p = *it;
        self->pending.erase(it);
        g_source_remove(p.timeout_id);
        self->decide(p.decision, p.request);
        g_object_unref(p.decision);
        return;
      }
    }
    self->announced.emplace_back(url, g_get_monotonic_time());
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);  // closing only hides; the process keeps running
    return TRUE;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    self->handle_command(value, reply);
    // TRUE tells WebKit that handle_command answers the reply.
    return TRUE;
  }

  void handle_command(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The message comes from the bridge in the isolated world, injected into
    // the top frame only. Re-check what the top frame shows before acting.
    const char* cur = web_view ? webkit_web_view_get_uri(web_view) : nullptr;
    std::string uri = cur ? cur : "";
    // Refused when no command handler or trust check is configured, or when the top frame's
    // current URI fails the check.
    if (!options.on_command || !options.is_trusted_page || !options.is_trusted_page(uri)) {
      webkit_script_message_reply_return_error_message(reply, "command not allowed from this page");
      return;
    }
    // Defaults are an empty name and "{}" args when the message is not an object or lacks them.
    // Args are reserialized as JSON, so on_command always receives JSON text; null and undefined
    // count as absent.
    std::string name, args = "{}";
    if (jsc_value_is_object(value)) {
      JSCValue* n = jsc_value_object_get_property(value, "name");
      if (n && jsc_value_is_string(n)) {
        char* s = jsc_value_to_string(n);
        name = s;
        g_free(s);
      }
      if (n) g_object_unref(n);
      JSCValue* a = jsc_value_object_get_property(value, "args");
      if (a && !jsc_value_is_undefined(a) && !jsc_value_is_null(a)) {
        char* s = jsc_value_to_json(a, 0);
        if (s) args = s;
        g_free(s);
      }
      if (a) g_object_unref(a);
    }
    CommandOutcome outcome = options.on_command(name, args);
    switch (outcome.kind) {
      case CommandOutcome::Kind::NotHandled:
        webkit_script_message_reply_return_error_message(
            reply, ("command " + name + " not found").c_str());
        break;
      case CommandOutcome::Kind::Rejected:
        webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
        break;
      case CommandOutcome::Kind::Resolved: {
        JSCContext* ctx = jsc_value_get_context(value);
        // The JSON result is parsed back into a value in the sender's own JS context, and the
        // page's reply receives that value.
        JSCValue* result = jsc_value_new_from_json(ctx, outcome.value_json.c_str());
        webkit_script_message_reply_return_value(reply, result);
        if (result) g_object_unref(result);
        break;
      }
    }
  }

  static void serve_local(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string p = path ? path : "";
    // Only the root or /index.html is served, using the embedded shim page; every other path
    // finishes with a not-found error.
    if (p == "/index.html" || p == "/" || p.empty()) {
      const std::string& html = web_shim_index_html();
      // The bytes are duplicated with g_memdup2, and the stream frees that copy with g_free.
      GInputStream* stream = g_memory_input_stream_new_from_data(
          g_memdup2(html.data(), html.size()), static_cast<gssize>(html.size()), g_free);
      webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()),
                                       "text/html; charset=utf-8");
      g_object_unref(stream);
      return;
    }
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
};

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

GtkShell::~GtkShell() = default;

Result<std::shared_ptr<GtkShell>> GtkShell::create(GtkShellOptions options) {
  // Fails when GTK cannot open a display, before any WebKit state is touched.
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open a display");
  static std::once_flag scheme_once;
  // The scheme is registered on the process-wide default web context, so this runs once however
  // many shells are created.
  std::call_once(scheme_once, [] {
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, kLocalScheme, &Impl::serve_local, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(ctx), kLocalScheme);
  });
  // Held by a shared_ptr so that eval_script can call shared_from_this.
  return std::shared_ptr<GtkShell>(new GtkShell(std::move(options)));
}

Status GtkShell::build_main_window(const MainWindowOptions& o) {
  auto* d = impl_.get();
  d->label = o.label;
  d->on_navigation = o.on_navigation;
  d->content = webkit_user_content_manager_new();
  // The isolated bridge script runs in its own named world in the top frame at document start, and
  // its reply-capable message handler is registered only in that world.
  if (!d->options.bridge_isolated_script.empty()) {
    WebKitUserScript* iso = webkit_user_script_new_for_world(
        d->options.bridge_isolated_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, d->options.bridge_world_name.c_str(), nullptr,
        nullptr);
    webkit_user_content_manager_add_script(d->content, iso);
    webkit_user_script_unref(iso);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        d->content, kMessageHandlerName, d->options.bridge_world_name.c_str());
    g_signal_connect(d->content, "script-message-with-reply-received::vantrove",
                     G_CALLBACK(&Impl::on_script_message), d);
  }
  // The main-world bridge script and the window's init script are both optional; empty ones are
  // skipped.
  for (const std::string* src : std::initializer_list<const std::string*>{
           &d->options.bridge_main_script, &o.init_script}) {
    if (src->empty()) continue;
    WebKitUserScript* s = webkit_user_script_new(src->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 nullptr, nullptr);
    webkit_user_content_manager_add_script(d->content, s);
    webkit_user_script_unref(s);
  }
  if (!d->options.confirmed_path_prefix.empty()) {
    // The navigation watcher shares the bridge world when one is named and otherwise uses a world
    // of its own. It posts to a separate handler registered in that world.
    std::string world = d->options.bridge_world_name.empty() ? "vantrove-shell"
                                                             : d->options.bridge_world_name;
    std::string watch = navigate_watch_script(d->options.confirmed_path_prefix);
    WebKitUserScript* s = webkit_user_script_new_for_world(
        watch.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(d->content, s);
    webkit_user_script_unref(s);
    webkit_user_content_manager_register_script_message_handler_in_world(d->content, kNavigateHandlerName,
                                                                world.c_str());
    g_signal_connect(d->content, "script-message-received::vantroveNavigate",
                     G_CALLBACK(&Impl::on_navigate_announced), d);
  }
  WebKitSettings* settings = webkit_settings_new();
  // The Navigation API lets the top frame announce its own navigations.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  // Enables only the NavigationAPI feature; without it the watcher script finds no
  // window.navigation and does nothing.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "NavigationAPI") == 0) {
      webkit_settings_set_feature_enabled(settings, f, TRUE);
    }
  }
  webkit_feature_list_unref(features);
  // All scripts and handlers are attached to content before the view exists, because the content
  // manager is handed to the view at construction.
  d->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                             d->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(d->web_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), d);

  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d->window), o.width, o.height);
  GdkGeometry hints{};
  hints.min_width = o.min_width;
  hints.min_height = o.min_height;
  // Only the minimum size is constrained.
  gtk_window_set_geometry_hints(GTK_WINDOW(d->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  d->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(d->window), d->accel);
  d->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(d->window), d->box);
  // Packed at the end so that a menu bar packed at the start by set_menu sits above the view.
  gtk_box_pack_end(GTK_BOX(d->box), GTK_WIDGET(d->web_view), TRUE, TRUE, 0);
  gtk_widget_show_all(d->window);
  webkit_web_view_load_uri(d->web_view, o.url.c_str());
  // Set last, so window_exists and eval_script see the window only once it is built and loading.
  d->window_built = true;
  return ok_status();
}

void GtkShell::install_close_handler() {
  // Connected without user data; closing the window only hides it.
  if (impl_->window) g_signal_connect(impl_->window, "delete-event", G_CALLBACK(&Impl::on_delete), nullptr);
}

namespace {

// Per-item closure data: the Impl and the item id, with a "std:" prefix for standard roles. The
// closure's destroy notify frees it.
struct MenuContext {
  GtkShell::Impl* impl;
  std::string id;
};

}  // namespace

// Standard items: their platform action here, with GTK's usual shortcut.
struct StandardRole {
  const char* id;
  const char* label;
  const char* accel;
};
// build_menu_item looks roles up here by id to get a default label and accelerator; nullptr means
// no shortcut.
static const StandardRole kStandardRoles[] = {
    {"about", "About", nullptr},          {"services", "Services", nullptr},
    {"hide", "Hide", "<Control>h"},       {"hide-others", "Hide Others", nullptr},
    {"show-all", "Show All", nullptr},    {"quit", "Quit", "<Control>q"},
    {"close-window", "Close Window", "<Control>w"},
    {"undo", "Undo", "<Control>z"},       {"redo", "Redo", "<Control><Shift>z"},
    {"cut", "Cut", "<Control>x"},         {"copy", "Copy", "<Control>c"},
    {"paste", "Paste", "<Control>v"},     {"select-all", "Select All", "<Control>a"},
    {"minimize", "Minimize", "<Control>m"}, {"zoom", "Zoom", nullptr},
    {"fullscreen", "Enter Full Screen", "F11"},
};

void GtkShell::Impl::run_standard(const std::string& role) {
  if (role == "about") {
    show_about();
  } else if (role == "quit") {
    // Quitting through the menu always reports exit status 0.
    exit_status = 0;
    gtk_main_quit();
  } else if (role == "hide" || role == "close-window") {
    if (window) gtk_widget_hide(window);  // a close request only hides
  } else if (role == "minimize") {
    if (window) gtk_window_iconify(GTK_WINDOW(window));
  } else if (role == "zoom") {
    if (window) {
      if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
      else gtk_window_maximize(GTK_WINDOW(window));
    }
  } else if (role == "fullscreen") {
    if (window) {
      GdkWindow* gw = gtk_widget_get_window(window);
      // A window that is not yet realized has no GdkWindow and counts as not full screen.
      bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) gtk_window_unfullscreen(GTK_WINDOW(window));
      else gtk_window_fullscreen(GTK_WINDOW(window));
    }
  } else if (web_view) {
    static const std::map<std::string, const char*> editing = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    auto it = editing.find(role);
    if (it != editing.end()) webkit_web_view_execute_editing_command(web_view, it->second);
  }
}

void GtkShell::Impl::show_about() {
  // One About dialog at a time, as the platform's About panel: choosing the
  // item again brings the open one forward.
  if (about_dialog != nullptr) {
    gtk_window_present(GTK_WINDOW(about_dialog));
    return;
  }
  const AboutMetadata& a = menu_model.about;
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), a.name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), a.version.c_str());
  gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), a.comments.c_str());
  gtk_about_dialog_set_website(GTK_ABOUT_DIALOG(dialog), a.website.c_str());
  gtk_about_dialog_set_website_label(GTK_ABOUT_DIALOG(dialog), a.website_label.c_str());
  gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(dialog), a.copyright.c_str());
  // All authors go in as one string, the single entry of a null-terminated list.
  const char* authors[] = {a.authors.c_str(), nullptr};
  gtk_about_dialog_set_authors(GTK_ABOUT_DIALOG(dialog), authors);
  if (window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
  // Any response, including close, destroys the dialog. The destroy handler then clears
  // about_dialog, so the next About builds a new dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  about_dialog = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer user) {
                     static_cast<Impl*>(user)->about_dialog = nullptr;
                   }), this);
  gtk_widget_show(dialog);
}

GtkWidget* GtkShell::Impl::build_menu_item(const MenuItem& item) {
  switch (item.kind) {
    case MenuItem::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::Submenu: {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
      GtkWidget* sub = gtk_menu_new();
      // Every submenu shares the window's accel group, so item shortcuts work from the window.
      gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      for (const auto& child : item.children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_menu_item(child));
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
      return mi;
    }
    case MenuItem::Kind::Standard:
    case MenuItem::Kind::Custom: {
      std::string label = item.label;
      const char* accel_text = nullptr;
      std::string custom_accel;
      if (item.kind == MenuItem::Kind::Standard) {
        // A standard item keeps its own label when set and otherwise takes the table's label. Its
        // shortcut always comes from the table, and an id not in the table gets neither.
        for (const auto& r : kStandardRoles) {
          if (item.id == r.id) {
            if (label.empty()) label = r.label;
            accel_text = r.accel;
          }
        }
      } else if (!item.accelerator.empty()) {
        custom_accel = gtk_accelerator_text(item.accelerator);
        accel_text = custom_accel.c_str();
      }
      GtkWidget* mi = gtk_menu_item_new_with_label(label.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      if (accel_text != nullptr) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel_text, &key, &mods);
        // gtk_accelerator_parse leaves key at 0 for text it cannot read, so such an accelerator
        // adds no shortcut.
        if (key != 0) {
          gtk_widget_add_accelerator(mi, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
      }
      // The "std:" prefix lets one activate callback tell standard roles, which run here, from
      // custom ids, which go to on_menu.
      auto* ctx = new MenuContext{this, (item.kind == MenuItem::Kind::Standard ? "std:" : "") + item.id};
      g_signal_connect_data(
          mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer user) {
            auto* c = static_cast<MenuContext*>(user);
            if (c->id.rfind("std:", 0) == 0) {
              c->impl->run_standard(c->id.substr(4));
            } else if (c->impl->on_menu) {
              c->impl->on_menu(c->id);
            }
          }),
          ctx, +[](gpointer data, GClosure*) { delete static_cast<MenuContext*>(data); },
          GConnectFlags(0));
      // Items are indexed by their plain id, so a later item with the same id replaces the earlier
      // entry.
      menu_items[item.id] = mi;
      return mi;
    }
  }
  // Reached only for a kind outside the switch, which then yields a separator.
  return gtk_separator_menu_item_new();
}

Status GtkShell::set_menu(const MenuModel& model, MenuEventHandler on_event) {
  auto* d = impl_.get();
  // A menu needs the window's box, so build_main_window must run first.
  if (!d->window) return make_error("the main window does not exist");
  d->menu_model = model;
  d->on_menu = std::move(on_event);
  // Replacing the menu destroys the old bar and forgets its item widgets, so menu_item_widget
  // stops returning them.
  if (d->menubar) gtk_widget_destroy(d->menubar);
  d->menu_items.clear();
  d->menubar = gtk_menu_bar_new();
  for (const auto& top : model.menus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(d->menubar), d->build_menu_item(top));
  }
  gtk_box_pack_start(GTK_BOX(d->box), d->menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(d->menubar);
  return ok_status();
}

GtkWidget* GtkShell::menu_item_widget(const std::string& id) const {
  auto it = impl_->menu_items.find(id);
  return it == impl_->menu_items.end() ? nullptr : it->second;
}

GtkWidget* GtkShell::about_dialog_widget() const { return impl_->about_dialog; }

Result<int> GtkShell::run(std::function<Status()> setup) {
  std::optional<std::string> setup_error;
  // setup runs through the main-context dispatch. On failure its error is stored and the loop is
  // told to quit.
  dispatch_to_main([&] {
    Status s = setup();
    if (!s.ok()) {
      setup_error = s.error();
      gtk_main_quit();
    }
  });
  gtk_main();
  // A setup error takes precedence over any exit status set in the meantime.
  if (setup_error) return make_error(*setup_error);
  return impl_->exit_status.load();
}

void GtkShell::dispatch_to_main(std::function<void()> fn) {
  // A null context means the default context. GLib owns the Dispatched box from here and frees it
  // through free_dispatched.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_dispatched,
                             new Dispatched{std::move(fn)}, &free_dispatched);
}

void GtkShell::eval_script(const std::string& label, const std::string& script) {
  // Calls for another label, or made before the window is built, are dropped silently.
  if (label != impl_->label || !impl_->window_built) return;
  // The lambda holds a shared_ptr to the shell so that Impl stays alive until the script has been
  // sent.
  auto self = shared_from_this();
  dispatch_to_main([self, script] {
    if (!self->impl_->web_view) return;
    webkit_web_view_evaluate_javascript(self->impl_->web_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

bool GtkShell::window_exists(const std::string& label) {
  return label == impl_->label && impl_->window_built;
}

bool GtkShell::request_exit(int status) {
  impl_->exit_status = status;
  dispatch_to_main([] {
    // gtk_main_quit is called only inside a running gtk_main. The status is stored before the quit
    // is scheduled.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
  return true;
}

void GtkShell::open_url(const std::string& url) {
  // Without a url_opener the call does nothing.
  if (impl_->options.url_opener) impl_->options.url_opener(url);
}

std::optional<std::vector<std::optional<std::string>>> GtkShell::pasteboard_string_items() {
  auto read = []() -> std::optional<std::vector<std::optional<std::string>>> {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (cb == nullptr) return std::nullopt;
    // The GTK clipboard holds one item; its text, if it has one.
    std::vector<std::optional<std::string>> items;
    gchar* text = gtk_clipboard_wait_for_text(cb);
    if (text) {
      items.emplace_back(std::string(text));
      g_free(text);
    } else {
      items.emplace_back(std::nullopt);
    }
    return items;
  };
  // On the GTK thread the read runs directly, because waiting on the future there would block the
  // loop that must fulfil it. Other threads block until the main loop has run the read.
  if (on_main_thread()) return read();
  // The promise is held in a shared_ptr so the lambda stays copyable, as std::function requires.
  auto promise = std::make_shared<std::promise<std::optional<std::vector<std::optional<std::string>>>>>();
  auto fut = promise->get_future();
  dispatch_to_main([promise, read] { promise->set_value(read()); });
  return fut.get();
}

GtkWidget* GtkShell::main_window_widget() const { return impl_->window; }
WebKitWebView* GtkShell::main_web_view() const { return impl_->web_view; }

}  // namespace vantrove
