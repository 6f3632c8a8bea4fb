#pragma once
// JavaScript of the page bridge, injected by the window backend.
//
// Page-facing API (main world, top frame only):
//
//   window.__vantroveBridge.invoke(name, args) -> Promise
//
//     name: command name (string), args: a JSON-serialisable object (default
//     {}). The promise resolves with the command's result (null for the
//     three commands) or rejects with an Error whose message is the
//     rejection text (unknown command, bad arguments, untrusted page).
//     window.__vantroveBridge is frozen and non-writable.
//
// How a call travels:
//
//   1. The main-world script dispatches a DOM CustomEvent "vantrove:invoke"
//      on window. Its detail is a JSON *string* {"id","name","args"}: event
//      detail objects do not reliably cross script worlds, strings do.
//   2. The isolated-world script (world kBridgeIsolatedWorldName) hears the
//      event and calls window.webkit.messageHandlers.vantrove.postMessage(
//      {name, args}) with args as an object. The backend registers that
//      handler *with reply* in the isolated world only, so the page's own
//      world has no window.webkit.messageHandlers.vantrove, and postMessage
//      returns a Promise.
//   3. The backend replies with a string holding the result's JSON text
//      (CommandOutcome::value_json), or with an error message (the promise
//      rejects). Before acting it checks that the web view's current URI is
//      trusted (is_trusted_page_uri).
//   4. The isolated script answers with a CustomEvent
//      "vantrove:invoke-result" on window whose detail is a JSON string
//      {"id","ok","value","error"}; the main-world script settles the
//      promise with the matching id.
//
// Both scripts are top-frame only and run at document start; the isolated
// one must be injected no later than the main-world one. Ids are unique per
// document (a random prefix and a counter); results with an unknown id are
// ignored, so a page forging result events can only confuse its own calls.

namespace vantrove {

inline constexpr const char* kBridgeIsolatedWorldName = "vantrove-bridge";
inline constexpr const char* kBridgeMessageHandlerName = "vantrove";
inline constexpr const char* kBridgeInvokeEvent = "vantrove:invoke";
inline constexpr const char* kBridgeResultEvent = "vantrove:invoke-result";

// Runs in the isolated world kBridgeIsolatedWorldName.
inline constexpr const char* kBridgeIsolatedWorldScript = R"JS((function () {
  'use strict';
  if (window.__vantroveBridgeRelay) return;
  window.__vantroveBridgeRelay = true;
  function messageText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  window.addEventListener('vantrove:invoke', function (ev) {
    var req;
    try {
      req = JSON.parse(ev.detail);
    } catch (e) {
      return;
    }
    if (!req || typeof req.id !== 'string') return;
    var id = req.id;
    function reply(ok, value, error) {
      var detail;
      try {
        detail = JSON.stringify({ id: id, ok: ok, value: value === undefined ? null : value,
                                  error: error === undefined ? null : error });
      } catch (e) {
        detail = JSON.stringify({ id: id, ok: false, value: null, error: messageText(e) });
      }
      window.dispatchEvent(new CustomEvent('vantrove:invoke-result', { detail: detail }));
    }
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.vantrove;
    if (!handler) {
      reply(false, null, 'native bridge unavailable');
      return;
    }
    var args = req.args;
    if (args === undefined || args === null) args = {};
    var pending;
    try {
      pending = handler.postMessage({ name: String(req.name), args: args });
    } catch (e) {
      reply(false, null, messageText(e));
      return;
    }
    Promise.resolve(pending).then(function (value) {
      var result = value;
      if (typeof value === 'string') {
        try {
          result = JSON.parse(value);
        } catch (e) {
          result = value;
        }
      }
      reply(true, result, null);
    }, function (e) {
      reply(false, null, messageText(e));
    });
  });
})();)JS";

// Runs in the page's own world, before the page's scripts.
inline constexpr const char* kBridgeMainWorldScript = R"JS((function () {
  'use strict';
  if (window.__vantroveBridge) return;
  var pending = new Map();
  var counter = 0;
  var prefix = Math.random().toString(36).slice(2) + Date.now().toString(36);
  window.addEventListener('vantrove:invoke-result', function (ev) {
    var res;
    try {
      res = JSON.parse(ev.detail);
    } catch (e) {
      return;
    }
    if (!res || typeof res.id !== 'string') return;
    var entry = pending.get(res.id);
    if (!entry) return;
    pending.delete(res.id);
    if (res.ok) {
      entry.resolve(res.value === undefined ? null : res.value);
    } else {
      entry.reject(new Error(res.error == null ? 'command rejected' : String(res.error)));
    }
  });
  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = prefix + ':' + (++counter);
      var detail;
      try {
        detail = JSON.stringify({ id: id, name: String(name),
                                  args: args === undefined ? {} : args });
      } catch (e) {
        reject(e);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      window.dispatchEvent(new CustomEvent('vantrove:invoke', { detail: detail }));
    });
  }
  Object.defineProperty(window, '__vantroveBridge', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();)JS";

}  // namespace vantrove
