import { useEffect, useState } from 'react';
import { getSituationalSnapshot } from './native.js';

export const SNAPSHOT_POLL_MS = 30000;

// The native load snapshot: fetched at once, then every 30 s while mounted
// and the page is shown. A hidden page asks nothing; it asks at once when it
// is shown again.
export function useSituationalSnapshot() {
  const [snapshot, setSnapshot] = useState(null);
  useEffect(() => {
    let mounted = true;
    let timer = null;
    const fetchOnce = () =>
      getSituationalSnapshot().then(
        (s) => {
          if (mounted) setSnapshot(s);
        },
        () => {},
      );
    const poll = () => {
      if (timer === null) timer = setInterval(fetchOnce, SNAPSHOT_POLL_MS);
    };
    const onVisibility = () => {
      if (document.hidden) {
        clearInterval(timer);
        timer = null;
      } else if (timer === null) {
        fetchOnce();
        poll();
      }
    };
    fetchOnce();
    if (!document.hidden) poll();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      mounted = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);
  return snapshot;
}
