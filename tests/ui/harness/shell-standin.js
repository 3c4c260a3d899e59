// Runs in the page before any of its scripts (an init script): the stand-in page API.
// invoke goes to the test through the binding __kavriStandinInvoke; listen keeps handlers here so
// the test can emit events to them; assetUrl and version answer from the test's configuration.
// `kept` ({event: payload}) stands for the shell's kept lasting events: a handler of such an event
// gets its payload with the listen answer, as the shell hands it over.
export function installStandin(cfg) {
  if (cfg.backend !== undefined) window.__KAVRI_BACKEND__ = cfg.backend;
  if (!cfg.shell) return;
  const listeners = new Map();
  const api = {
    invoke(cmd, args) {
      return window.__kavriStandinInvoke(String(cmd), args === undefined ? null : args).then((r) => {
        if (r.ok) return r.value;
        throw r.error;
      });
    },
    listen(event, handler) {
      const entry = { handler };
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(entry);
      const kept = cfg.kept ?? {};
      return Promise.resolve().then(() => {
        if (Object.prototype.hasOwnProperty.call(kept, event)) {
          try { handler({ event, id: 0, payload: kept[event] }); } catch (e) { console.error('listener failed:', e); }
        }
        return () => { listeners.get(event)?.delete(entry); };
      });
    },
    assetUrl(p) { return cfg.assetBase + encodeURIComponent(String(p)); },
    version() { return Promise.resolve(cfg.version); },
  };
  Object.defineProperty(window, '__KAVRI_SHELL__', { value: Object.freeze(api), configurable: false, writable: false });
  Object.defineProperty(window, '__kavriStandin', {
    value: Object.freeze({
      count: (event) => listeners.get(event)?.size ?? 0,
      emit(event, payload) {
        const set = [...(listeners.get(event) ?? [])];
        for (const { handler } of set) {
          try { handler({ event, id: 0, payload }); } catch (e) { console.error('listener failed:', e); }
        }
        return set.length;
      },
    }),
  });
}
