#include "platform/host/bridge_script.hpp"

#include <glib.h>

namespace lomarin::platform::host {
namespace {

// Messages go out as JSON text {"cmd","args"}; the reply is JSON text
// {"ok":true,"value":…} or {"ok":false,"error":…}.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__LOMARIN__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lomarin;
  var listeners = new Map();
  var nextListener = 1;

  function invoke(cmd, args) {
    if (!handler) return Promise.reject('the native side is not reachable');
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(text).then(function (reply) {
      var message = JSON.parse(reply);
      if (message.ok) return message.value;
      throw message.error;
    });
  }

  function deliver(name, payload) {
    var byId = listeners.get(name);
    if (!byId) return;
    byId.forEach(function (fn, id) {
      try {
        fn({ event: name, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  function listen(name, fn) {
    var id = nextListener++;
    return invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: id }).then(function () {
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, fn);
      return function unlisten() {
        var byId = listeners.get(name);
        if (byId) byId.delete(id);
        return invoke('plugin:event|unlisten', { event: name, eventId: id });
      };
    });
  }

  function emit(name, payload) {
    return invoke('plugin:event|emit', { event: name, payload: payload }).then(function () {
      deliver(name, payload);
    });
  }

  function emitTo(target, name, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: name, payload: payload }).then(function () {
      deliver(name, payload);
    });
  }

  Object.defineProperty(window, '__LOMARIN__', {
    value: Object.freeze({
      invoke: invoke,
      event: Object.freeze({ listen: listen, emit: emit, emitTo: emitTo })
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

}  // namespace

std::string_view bridge_script() { return kScript; }

std::string script_hash_source(std::string_view script) {
  // GLib's checksum rather than OpenSSL: start-up then never initialises libcrypto.
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = "'sha256-";
  out.append(b64);
  out.push_back('\'');
  g_free(b64);
  return out;
}

}  // namespace lomarin::platform::host
