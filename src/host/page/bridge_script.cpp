/*
 * Builds the page side of the bridge as one JavaScript string. It splices in kMaxMessageBytes and
 * kAnswerWithinMs so the page applies the host's size limit and answer timeout. In the script,
 * invoke() records each call in a pending map by id, and the host's answer() or the timer removes
 * it. listen() and unlisten() keep a map from callback numbers to functions and one from listener
 * ids to callback numbers.
 */
#include "host/page/bridge_script.h"

#include <string>

#include "host/page/bridge_message.h"

namespace velmoa::host {

// The string is built once, on first call, and lives for the rest of the program, so the returned
// view stays valid. Inside, call ids and callback numbers come from one counter and never collide.
// The exact UTF-8 size is computed only when the length estimate passes the limit: 400,000 UTF-16
// units are encoded and measured, while 300,000 cannot pass 1,048,576 bytes.
std::string_view bridge_script() {
  // The host answers every call whose id it can read; the time limit covers
  // a call it never answers all the same.
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__VELMOA__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.velmoa;
  var MOST_BYTES = )JS" + std::to_string(kMaxMessageBytes) + R"JS(;
  var ANSWER_WITHIN_MS = )JS" + std::to_string(kAnswerWithinMs) + R"JS(;
  var nextId = 1;
  var pending = new Map();
  var callbacks = new Map();  // the page's callback number -> function
  var byListener = new Map(); // listener id -> callback number

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) { reject('the host bridge is not available'); return; }
      var id = nextId++;
      var message = { id: id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        var bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = Array.from(bytes);
      } else {
        message.args = args === undefined ? {} : args;
      }
      var text;
      try { text = JSON.stringify(message); } catch (e) { reject(String(e)); return; }
      // A UTF-16 unit is at most three bytes of UTF-8.
      if (text.length * 3 > MOST_BYTES) {
        var size = new TextEncoder().encode(text).length;
        if (size > MOST_BYTES) {
          reject('the call is too large: ' + size + ' bytes, at most ' + MOST_BYTES);
          return;
        }
      }
      var timer = setTimeout(function () {
        if (pending.delete(id)) reject('no answer from the host within ' + ANSWER_WITHIN_MS / 1000 + ' s');
      }, ANSWER_WITHIN_MS);
      pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      channel.postMessage(text);
    });
  }

  function listen(event, handler) {
    var number = nextId++;
    callbacks.set(number, handler);
    return invoke('event:listen', { event: event, handler: number }).then(function (listenerId) {
      byListener.set(listenerId, number);
      return function () { return unlisten(event, listenerId); };
    }, function (error) {
      callbacks.delete(number);
      throw error;
    });
  }

  function unlisten(event, listenerId) {
    var number = byListener.get(listenerId);
    byListener.delete(listenerId);
    if (number !== undefined) callbacks.delete(number);
    return invoke('event:unlisten', { event: event, eventId: listenerId });
  }

  var ipc = {
    answer: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      clearTimeout(p.timer);
      if (ok) p.resolve(value); else p.reject(value);
    },
    event: function (event, payload, targets) {
      targets.forEach(function (t) {
        var fn = callbacks.get(t[1]);
        if (!fn) return;
        try { fn({ event: event, id: t[0], payload: payload }); }
        catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  };
  Object.defineProperty(window, '__VELMOA_IPC__', { value: Object.freeze(ipc) });
  Object.defineProperty(window, '__VELMOA__', {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten }),
    enumerable: true
  });
})();
)JS";
  // In the returned script, a handler that throws is rethrown from a fresh timer, so the event's
  // remaining targets still run. The non-writable globals and the early return keep a second
  // injection from replacing the first bridge.
  return script;
}

}  // namespace velmoa::host
