// The page's only contact with the native side. The desktop host injects
// window.__VELMOA__ into the page before it loads:
//   invoke(command, args)  -> Promise of the JSON answer; rejects with the error text
//   listen(event, handler) -> Promise of an unlisten function; the handler gets
//                             the host's event object { event, id, payload }
// The host's own commands used here are "app:version" and "opener:open_url".
// Everything else in the page is built on this module; each feature keeps
// its commands and events in its native.js.

function host() {
  const h = typeof window !== 'undefined' ? window.__VELMOA__ : undefined;
  return h && typeof h.invoke === 'function' && typeof h.listen === 'function' ? h : null;
}

export function invoke(command, args = {}) {
  const h = host();
  if (!h) return Promise.reject(new Error('the host bridge is not available'));
  try {
    return Promise.resolve(h.invoke(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Registers `handler` for a native event; resolves with a function that
// removes it again (from the page and from the host).
export function listen(event, handler) {
  const h = host();
  if (!h) return Promise.reject(new Error('the host bridge is not available'));
  try {
    return Promise.resolve(h.listen(event, handler)).then((unlisten) => () => {
      if (typeof unlisten === 'function') return unlisten();
      return undefined;
    });
  } catch (err) {
    return Promise.reject(err);
  }
}

// The application's version text (the host's own query).
export const appVersion = () => invoke('app:version');

// Opens an address in the user's browser (the host's own opener).
export const openUrl = (url) => invoke('opener:open_url', { url });

// Listens while a component is mounted: returns the cleanup for an effect.
// If the component goes before the host has confirmed the registration, the
// unlisten function is called as soon as it arrives.
export function listenWhileMounted(event, handler) {
  let gone = false;
  let unlisten = null;
  listen(event, handler).then(
    (fn) => {
      if (gone) Promise.resolve().then(fn).catch(() => {});
      else unlisten = fn;
    },
    () => {},
  );
  return () => {
    gone = true;
    if (unlisten) {
      const fn = unlisten;
      unlisten = null;
      Promise.resolve()
        .then(fn)
        .catch(() => {});
    }
  };
}
