// The page's only contact with the native side. The desktop host injects two
// functions into the page before it loads:
//   window.__velmoaInvoke(command, args)  -> Promise of the JSON answer; it
//                                            rejects with the error text
//   window.__velmoaListen(event, handler) -> Promise of an unlisten function;
//                                            handler gets the host's event object
// Everything else here is built on those two.

function host(name) {
  const fn = typeof window !== 'undefined' ? window[name] : undefined;
  return typeof fn === 'function' ? fn : null;
}

export function invoke(command, args = {}) {
  const call = host('__velmoaInvoke');
  if (!call) return Promise.reject(new Error('the host bridge is not available'));
  try {
    return Promise.resolve(call(command, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Registers `handler` for a native event; resolves with a function that
// removes it again (from the page and from the host).
export function listen(event, handler) {
  const register = host('__velmoaListen');
  if (!register) return Promise.reject(new Error('the host bridge is not available'));
  try {
    return Promise.resolve(register(event, handler)).then((unlisten) => () => {
      if (typeof unlisten === 'function') return unlisten();
      return undefined;
    });
  } catch (err) {
    return Promise.reject(err);
  }
}

// The application's version text (the host's own query).
export const appVersion = () => invoke('plugin:app|version');

// Opens an address in the user's browser (the host's own opener).
export const openUrl = (url) => invoke('plugin:opener|open_url', { url });

// Listens while a component is mounted: returns the cleanup for an effect.
// If the component goes before the host has confirmed the registration, the
// unlisten function is called as soon as it arrives.
export function listenWhileMounted(event, handler) {
  let gone = false;
  let unlisten = null;
  listen(event, handler).then(
    (fn) => {
      if (gone) fn();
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
