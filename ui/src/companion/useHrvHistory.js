import { useEffect, useState } from 'react';
import { hrvHistory, whenCompanionChanges } from './native.js';

// The phone's HRV readings (`companion_hrv_history`): fetched when the
// component mounts and again when `key` changes; with `follow`, also at
// every change of the companion's state. Null until the first answer; a
// refused fetch gives an empty list. Only the answer to the latest fetch
// counts, and none after the component has gone.
export function useHrvHistory({ key, follow = false } = {}) {
  const [readings, setReadings] = useState(null);
  useEffect(() => {
    let live = true;
    let latest = 0;
    setReadings(null);
    const fetchHistory = () => {
      const ask = ++latest;
      const take = (list) => {
        if (live && ask === latest) setReadings(Array.isArray(list) ? list : []);
      };
      hrvHistory().then(take, () => take([]));
    };
    fetchHistory();
    const off = follow
      ? whenCompanionChanges(() => {
          if (live) fetchHistory();
        })
      : null;
    return () => {
      live = false;
      if (off) off();
    };
  }, [key, follow]);
  return readings;
}
