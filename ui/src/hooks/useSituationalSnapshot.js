import { useEffect, useState } from 'react';
import { invoke } from '../bridge.js';

export const SNAPSHOT_POLL_MS = 30000;

// The native load snapshot: fetched at once, then every 30 s while mounted.
export function useSituationalSnapshot() {
  const [snapshot, setSnapshot] = useState(null);
  useEffect(() => {
    let mounted = true;
    const fetchOnce = () =>
      invoke('get_situational_snapshot').then(
        (s) => {
          if (mounted) setSnapshot(s);
        },
        () => {},
      );
    fetchOnce();
    const timer = setInterval(fetchOnce, SNAPSHOT_POLL_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);
  return snapshot;
}
