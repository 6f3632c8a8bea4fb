#pragma once
// Helpers for tests that drive the real GTK/WebKit window under Xvfb.
#include <gtk/gtk.h>
#include <httplib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vantrove::test {

// Runs the GTK main context until pred holds or the deadline passes.
inline bool pump_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

inline void pump_for(std::chrono::milliseconds d) {
  pump_until([] { return false; }, d);
}

// Evaluates JavaScript in the top frame and returns the result as JSON text
// ("undefined" for undefined, "error: ..." when it throws).
inline std::string eval_js(WebKitWebView* view, const std::string& script) {
  struct State {
    bool done = false;
    std::string out;
  };
  auto state = std::make_shared<State>();
  auto* holder = new std::shared_ptr<State>(state);
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer data) {
        auto* h = static_cast<std::shared_ptr<State>*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (v == nullptr) {
          (*h)->out = std::string("error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        } else {
          if (jsc_value_is_undefined(v)) {
            (*h)->out = "undefined";
          } else {
            char* json = jsc_value_to_json(v, 0);
            (*h)->out = json ? json : "undefined";
            g_free(json);
          }
          g_object_unref(v);
        }
        (*h)->done = true;
        delete h;
      },
      holder);
  pump_until([&] { return state->done; });
  return state->out;
}

inline bool wait_for_js(WebKitWebView* view, const std::string& expr, const std::string& expected,
                        std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  return pump_until([&] { return eval_js(view, expr) == expected; }, deadline);
}

// Waits until the top frame has finished loading a document whose URL starts with prefix.
inline bool wait_loaded(WebKitWebView* view, const std::string& prefix,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  return pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || std::string(uri).rfind(prefix, 0) != 0 || webkit_web_view_is_loading(view))
          return false;
        return eval_js(view, "document.readyState") == "\"complete\"";
      },
      deadline);
}

// An HTTP server on 127.0.0.1 with a free port, running on its own thread.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  httplib::Server& http() { return server_; }
  int start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantrove::test
