// The page at "/app/": a small stand-in for the hosted web app. It shows the
// native state object, drives the desktop app through its command bridge and
// its navigation sentinels, and shows what arrived at this server. Everything
// the server or the native side reports is written with textContent, never as HTML.
#include "mock_crm_server.h"

namespace mockcrm {

// Served at /app/ with no-store caching. Buttons reach the desktop app in two ways. invoke calls
// window.__vantroveBridge.invoke inside Promise.resolve().then, so a synchronous throw becomes a
// rejection and shows in the status line. sentinel navigates to /__vantrove_native/<path>, which
// the app is expected to intercept; otherwise the server's fallback page loads. The marker buttons
// POST an ISO timestamp or null to /__admin/backfill. Native state is re-read every second and
// /__admin/stats every two seconds. The events table is emptied and rebuilt on each poll, with
// handleOf taking the sender, or else the first recipient, rawHandle.
const char* const kDemoPageHtml = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vantrove CRM (local)</title>
<style>
  body { font: 14px/1.4 -apple-system, system-ui, sans-serif; margin: 0; background: #f6f7f9; color: #1d2330; }
  header { background: #23304a; color: #fff; padding: 12px 20px; }
  header h1 { font-size: 18px; margin: 0; }
  main { display: grid; grid-template-columns: repeat(auto-fit, minmax(340px, 1fr)); gap: 14px; padding: 14px 20px; }
  section { background: #fff; border: 1px solid #dde1e8; border-radius: 8px; padding: 12px 14px; }
  h2 { font-size: 15px; margin: 0 0 8px; }
  label { display: block; margin: 6px 0 2px; font-size: 12px; color: #566; }
  input, textarea { width: 100%; box-sizing: border-box; padding: 5px 6px; font: inherit; }
  button { margin: 6px 6px 0 0; padding: 5px 10px; font: inherit; cursor: pointer; }
  pre { background: #f1f3f6; padding: 8px; border-radius: 6px; overflow: auto; max-height: 260px; margin: 6px 0 0; font-size: 12px; }
  .banner { padding: 8px 20px; font-weight: 600; }
  .banner.ok { background: #dff3e4; color: #1b5e2b; }
  .banner.off { background: #fde8e8; color: #8a1c1c; }
  .status { margin-top: 8px; font-size: 12px; color: #345; min-height: 1.2em; }
  table { border-collapse: collapse; width: 100%; font-size: 12px; }
  td, th { border-bottom: 1px solid #eee; text-align: left; padding: 3px 4px; vertical-align: top; }
  .wide { grid-column: 1 / -1; }
</style>
</head>
<body>
<header><h1>Vantrove CRM <small>(local development server)</small></h1></header>
<div id="banner" class="banner"></div>
<main>
  <section>
    <h2>Native state <small>(window.__vantroveNative)</small></h2>
    <pre id="native">(none)</pre>
    <div class="status" id="native-events">No "vantrove:native-state" event yet.</div>
  </section>

  <section>
    <h2>Connect iMessage</h2>
    <label for="token">Device token</label>
    <input id="token" autocomplete="off" spellcheck="false" placeholder="vtd_...">
    <label for="apibase">API base</label>
    <input id="apibase" spellcheck="false">
    <button id="fill-dev">Fill local dev token</button><br>
    <button id="set-token-cmd">Hand over (command)</button>
    <button id="set-token-nav">Hand over (sentinel)</button>
    <div class="status" id="connect-status"></div>
  </section>

  <section>
    <h2>History</h2>
    <button id="backfill-1y">Backfill 1 year</button>
    <button id="backfill-2y">2 years</button>
    <button id="backfill-5y">5 years</button>
    <button id="heal">Recent heal (90 days)</button>
    <h2 style="margin-top:14px">Server-requested backfill</h2>
    <button id="marker-now">Request backfill now (heartbeat marker)</button>
    <button id="marker-clear">Clear marker</button>
    <div class="status" id="history-status"></div>
  </section>

  <section>
    <h2>Permissions and app</h2>
    <button id="fda-cmd">Open Full Disk Access settings</button>
    <button id="fda-nav">… via sentinel</button><br>
    <button id="restart-cmd">Restart Vantrove</button>
    <div class="status" id="app-status"></div>
  </section>

  <section>
    <h2>Outreach</h2>
    <label for="handle">Recipient (phone or e-mail)</label>
    <input id="handle" spellcheck="false" placeholder="+15551234567">
    <label for="body">Message</label>
    <textarea id="body" rows="3" placeholder="Hi! Following up on our chat."></textarea>
    <button id="send">Send iMessage</button>
    <div class="status" id="send-status"></div>
  </section>

  <section class="wide">
    <h2>Arrived at this server</h2>
    <div id="stats-line">Loading…</div>
    <table>
      <thead><tr><th>sourceMessageId</th><th>source</th><th>direction</th><th>handle</th><th>occurredAt</th><th>bodyText</th></tr></thead>
      <tbody id="last-events"></tbody>
    </table>
  </section>
</main>
<script>
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var bridge = function () { return window.__vantroveBridge; };
  var nativeEvents = 0;

  function setText(id, text) { $(id).textContent = text; }

  function renderBanner() {
    var inApp = !!(bridge() && typeof bridge().invoke === 'function');
    var b = $('banner');
    b.className = 'banner ' + (inApp ? 'ok' : 'off');
    b.textContent = inApp
      ? 'Running inside the Vantrove desktop app.'
      : 'Not running inside the Vantrove desktop app: the native bridge is missing, so the buttons below do nothing useful here.';
  }

  function renderNative() {
    var n = window.__vantroveNative;
    setText('native', n === undefined ? '(none)' : JSON.stringify(n, null, 2));
    renderBanner();
  }

  window.addEventListener('vantrove:native-state', function () {
    nativeEvents += 1;
    setText('native-events', '"vantrove:native-state" events: ' + nativeEvents + ' (last at ' + new Date().toLocaleTimeString() + ')');
    renderNative();
  });

  function invoke(name, args, statusId) {
    if (!bridge() || typeof bridge().invoke !== 'function') {
      setText(statusId, 'Not running inside the desktop app: cannot call ' + name + '.');
      return;
    }
    setText(statusId, 'Calling ' + name + '…');
    Promise.resolve()
      .then(function () { return bridge().invoke(name, args); })
      .then(function (r) { setText(statusId, name + ' → ' + JSON.stringify(r === undefined ? null : r)); },
            function (e) { setText(statusId, name + ' rejected: ' + (e && e.message ? e.message : String(e))); });
  }

  function sentinel(pathAndQuery) {
    window.location.href = location.origin + '/__vantrove_native/' + pathAndQuery;
  }

  $('apibase').value = location.origin + '/functions/v1/crm-api';
  $('fill-dev').onclick = function () { $('token').value = 'vtd_dev_local_token'; };
  $('set-token-cmd').onclick = function () {
    invoke('vantrove_set_device_token', { token: $('token').value, apiBase: $('apibase').value }, 'connect-status');
  };
  $('set-token-nav').onclick = function () {
    sentinel('set-token?t=' + encodeURIComponent($('token').value));
  };
  $('backfill-1y').onclick = function () { sentinel('backfill?years=1'); };
  $('backfill-2y').onclick = function () { sentinel('backfill?years=2'); };
  $('backfill-5y').onclick = function () { sentinel('backfill?years=5'); };
  $('heal').onclick = function () { sentinel('backfill'); };
  $('fda-cmd').onclick = function () { invoke('open_full_disk_access_settings', {}, 'app-status'); };
  $('fda-nav').onclick = function () { sentinel('open-fda'); };
  $('restart-cmd').onclick = function () { invoke('restart_vantrove', { resume: 'imessage' }, 'app-status'); };
  $('send').onclick = function () {
    var handle = $('handle').value, body = $('body').value;
    if (!handle || !body) { setText('send-status', 'Recipient and message are both needed.'); return; }
    sentinel('send-imessage?handle=' + encodeURIComponent(handle) + '&body=' + encodeURIComponent(body));
  };

  function postMarker(marker) {
    fetch('/__admin/backfill', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                 body: JSON.stringify({ marker: marker }) })
      .then(function (r) { return r.json(); })
      .then(function (j) { setText('history-status', 'Heartbeat marker: ' + JSON.stringify(j.backfillRequestedAt)); },
            function (e) { setText('history-status', 'Could not set the marker: ' + e); });
  }
  $('marker-now').onclick = function () { postMarker(new Date().toISOString()); };
  $('marker-clear').onclick = function () { postMarker(null); };

  function cell(text) {
    var td = document.createElement('td');
    td.textContent = text === null || text === undefined ? '—' : String(text);
    return td;
  }

  function handleOf(e) {
    var h = e.sender || (e.recipients && e.recipients[0]);
    return h ? h.rawHandle : null;
  }

  function refreshStats() {
    fetch('/__admin/stats', { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .then(function (s) {
        setText('stats-line',
          'Events: ' + s.events.received + ' received, ' + s.events.unique + ' unique, ' + s.events.repeats +
          ' repeats in ' + s.events.requests + ' batches (last ' + s.events.lastBatchSize + '). ' +
          'Contacts: ' + s.contacts.unique + ' unique in ' + s.contacts.requests + ' uploads. ' +
          'Heartbeats: ' + s.heartbeats.count + (s.heartbeats.lastAgent ? ' (' + s.heartbeats.lastAgent + ' ' + s.heartbeats.lastVersion + ')' : '') + '. ' +
          'Refused: ' + s.rejected.unauthorized + ' unauthorized. ' +
          'Backfill marker: ' + JSON.stringify(s.backfillRequestedAt) + '.');
        var tbody = $('last-events');
        while (tbody.firstChild) tbody.removeChild(tbody.firstChild);
        (s.lastEvents || []).forEach(function (e) {
          var tr = document.createElement('tr');
          [e.sourceMessageId, e.source, e.direction, handleOf(e), e.occurredAt, e.bodyText].forEach(function (v) {
            tr.appendChild(cell(v));
          });
          tbody.appendChild(tr);
        });
      }, function (e) { setText('stats-line', 'Stats unavailable: ' + e); });
  }

  renderNative();
  refreshStats();
  setInterval(renderNative, 1000);
  setInterval(refreshStats, 2000);
})();
</script>
</body>
</html>
)html";

}  // namespace mockcrm
