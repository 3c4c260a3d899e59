/*
 * Turns a JavaScript template into the script a window's pages run, by filling in the window's
 * token and the message bound. In the page, commands go out through invoke as one JSON text
 * carrying the token, and the answer comes back as JSON whose error member, if present, becomes a
 * rejection. Events come in through deliver, which parses a payload once and hands it to a copy of
 * the event's handler list, so handlers may subscribe or unsubscribe while it runs. listen joins
 * both paths: it registers a handler, then invokes the native listen command.
 */
#include "shell/page_api.hpp"

#include <nlohmann/json.hpp>

namespace kavri::shell {
namespace {

// Runs in the top frame of every page before the page's own scripts. Only pages of our own scheme
// get the API; the token travels with each message so that no other frame can speak for the page.
constexpr std::string_view script = R"JS((() => {
  'use strict';
  if (location.protocol !== 'kavri:' || location.host !== 'localhost') return;
  const token = __TOKEN__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kavri;
  if (!handler) return;
  const postMessage = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const encoder = new TextEncoder();
  const MAX_MESSAGE = __MAX_MESSAGE__;

  const invoke = (cmd, args) => {
    if (typeof cmd !== 'string') return Promise.reject('The command name must be a text.');
    let message;
    try {
      message = stringify({ token, cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(`The arguments of ${cmd} cannot be sent as JSON.`);
    }
    // An oversized message is refused here, before it crosses to the program: taking it in would
    // hold every other page's command meanwhile. The argument that makes it so is named.
    // A text takes at least one byte for each of its UTF-16 units: only a length near the bound
    // needs counting in bytes.
    let bytes = message.length;
    if (bytes > MAX_MESSAGE / 3 && bytes <= MAX_MESSAGE) bytes = encoder.encode(message).length;
    if (bytes > MAX_MESSAGE) {
      let key = 'args', most = -1;
      if (args !== null && typeof args === 'object') {
        for (const k of Object.keys(args)) {
          const v = args[k];
          const n = typeof v === 'string' ? v.length : (stringify(v) ?? '').length;
          if (n > most) { most = n; key = k; }
        }
      }
      return Promise.reject(`invalid args \`${key}\` for command \`${cmd}\`: ` +
        `invalid length ${bytes}, expected a message of at most ${MAX_MESSAGE} bytes`);
    }
    return postMessage(message).then(
      (answer) => {
        const result = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(result, 'error')) throw result.error;
        return result.ok;
      },
      (e) => { throw String(e && e.message !== undefined ? e.message : e); });
  };

  // By event, then by id: the handler and the number of the last lasting event it was given.
  const listeners = new Map();
  let nextId = 1;
  const call = (handler, event, id, payload) => {
    try { handler.fn({ event, id, payload }); } catch (e) { console.error(e); }
  };
  // Answers and event payloads arrive as the native side wrote them and are parsed here, once.
  // `number` is the delivery's number when the event is a lasting one (else 0).
  const deliver = (event, text, number) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    let payload;
    try { payload = JSON.parse(text); } catch (e) { console.error(e); return; }
    for (const [id, handler] of [...handlers]) {
      if (number > handler.seen) handler.seen = number;
      call(handler, event, id, payload);
    }
  };
  // A handler listens from this moment on; the answer may bring the window's latest payload of a
  // lasting event sent before, which the handler gets unless a newer one has reached it meanwhile.
  const listen = (event, fn) => {
    if (typeof event !== 'string') return Promise.reject('The event name must be a text.');
    if (typeof fn !== 'function') return Promise.reject('The event handler must be a function.');
    const id = nextId++;
    const handler = { fn, seen: 0 };
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    const forget = () => {
      const handlers = listeners.get(event);
      return handlers ? handlers.delete(id) : false;
    };
    return invoke('plugin:event|listen', { event }).then((kept) => {
      const current = listeners.get(event);
      if (kept && typeof kept.number === 'number' && kept.number > handler.seen && current && current.get(id) === handler) {
        handler.seen = kept.number;
        call(handler, event, id, kept.payload);
      }
      return () => {
        if (forget()) invoke('plugin:event|unlisten', { event, id }).catch(() => {});
      };
    }, (e) => { forget(); throw e; });
  };

  const interactive = 'button, a, input, textarea, select, label, [contenteditable], [data-kavri-no-drag]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1) return;
    const target = e.target instanceof Element ? e.target : null;
    const region = target && target.closest('[data-kavri-drag-region]');
    if (!region) return;
    const control = target.closest(interactive);
    if (control && region.contains(control)) return;
    e.preventDefault();
    invoke('plugin:window|start_dragging', {}).catch(() => {});
  }, true);

  Object.defineProperty(window, '__KAVRI_SHELL_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__KAVRI_SHELL__', {
    value: Object.freeze({
      invoke,
      listen,
      assetUrl: (path) => 'kavri-asset://localhost/' + encodeURIComponent(String(path)),
      version: () => invoke('plugin:app|version', {}),
    }),
    enumerable: true,
  });
})();
)JS";

// Fills in the first occurrence only and leaves the text unchanged when there is none, so a
// placeholder must stand once in the template and be spelled the same in both places.
void replace(std::string& text, std::string_view what, const std::string& with) {
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

// In the script returned here, listen registers the handler before it asks the native side, so an
// event delivered while the answer is under way is not lost. The handler's seen number then
// settles which payload is newer: if delivery 7 arrives first and the answer brings kept payload
// 5, then 5 is dropped; if nothing arrived, seen is still 0 and 5 is handed over. When the request
// fails, the handler is taken out again.
std::string page_api_script(std::string_view token) {
    std::string out(script);
    // dump() adds the quotes and escapes what needs it, which makes the token a JavaScript string
    // literal; the template therefore has no quotes around the placeholder. It throws when the
    // token is not valid UTF-8.
    replace(out, "__TOKEN__", nlohmann::json(std::string(token)).dump());
    // Goes in as the plain number 1048576. The script counts bytes only where the length leaves
    // doubt: a UTF-16 unit takes at most three bytes in UTF-8, so 349525 units give at most
    // 1048575 bytes and pass uncounted.
    replace(out, "__MAX_MESSAGE__", std::to_string(kMaxMessageBytes));
    return out;
}

}  // namespace kavri::shell
