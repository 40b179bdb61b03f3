// The browser client served at "/livereload.js" (LiveReload protocol 7).
//
// It finds the host and port it was loaded from, connects to
// ws(s)://host:port/livereload, greets, and on a reload command swaps the
// stylesheets or images whose file name matches the path (when the message
// allows it) or reloads the page. A lost connection is retried with a delay
// that starts at the "mindelay" query value (milliseconds) and doubles up to
// "maxdelay" (60 seconds by default).
#include "livereload/livereload.h"

namespace vorn::livereload {

const std::string_view kClientScript = R"JS((function () {
  "use strict";
  if (window.__vornLiveReload) return;
  window.__vornLiveReload = true;

  var PROTOCOL = "http://livereload.com/protocols/official-7";
  var script = document.currentScript;
  if (!script) {
    var all = document.getElementsByTagName("script");
    for (var i = 0; i < all.length; i++) {
      if (/\/livereload\.js(\?|$)/.test(all[i].src)) script = all[i];
    }
  }
  var src = new URL(script ? script.src : "/livereload.js", location.href);
  var num = function (name, fallback) {
    var v = parseInt(src.searchParams.get(name), 10);
    return isNaN(v) || v < 0 ? fallback : v;
  };
  var minDelay = num("mindelay", 1000), maxDelay = num("maxdelay", 60000), delay = minDelay;
  var url = (src.protocol === "https:" ? "wss://" : "ws://") + src.host + "/livereload";

  function baseName(p) {
    p = p.split("?")[0].split("#")[0];
    return p.substring(p.lastIndexOf("/") + 1);
  }
  function bust(u) {
    var x = new URL(u, location.href);
    x.searchParams.set("livereload", String(Date.now()));
    return x.href;
  }
  function swap(nodes, attr, name) {
    var done = false;
    for (var i = 0; i < nodes.length; i++) {
      var v = nodes[i].getAttribute(attr);
      if (v && baseName(new URL(v, location.href).pathname) === name) {
        nodes[i].setAttribute(attr, bust(v));
        done = true;
      }
    }
    return done;
  }
  function reload(msg) {
    var path = String(msg.path || ""), name = baseName(path);
    if (msg.liveCSS && /\.css$/i.test(name) &&
        swap(document.querySelectorAll('link[rel~="stylesheet"]'), "href", name)) return;
    if (msg.liveImg && /\.(png|jpe?g|gif|svg|webp|ico)$/i.test(name) &&
        swap(document.images, "src", name)) return;
    location.reload();
  }

  function connect() {
    var ws;
    try { ws = new WebSocket(url); } catch (e) { return retry(); }
    ws.onopen = function () {
      delay = minDelay;
      ws.send(JSON.stringify({command: "hello", protocols: [PROTOCOL]}));
    };
    ws.onmessage = function (ev) {
      var msg;
      try { msg = JSON.parse(ev.data); } catch (e) { return; }
      if (msg.command === "reload") reload(msg);
      else if (msg.command === "alert") window.alert(msg.message);
    };
    ws.onclose = retry;
  }
  function retry() {
    setTimeout(connect, delay);
    delay = Math.min(Math.max(delay * 2, 100), maxDelay);
  }
  connect();
})();
)JS";

}  // namespace vorn::livereload
