import { useEffect, useState } from 'react';
import { hrvHistory, whenCompanionChanges } from './native.js';

// The readings fetched for one change of the companion's state, shared by
// every component that follows it: one fetch per event, not one per
// component.
const fetchedFor = new WeakMap();
function historyAfter(event) {
  if (typeof event !== 'object' || event === null) return hrvHistory();
  let answer = fetchedFor.get(event);
  if (!answer) {
    answer = hrvHistory();
    fetchedFor.set(event, answer);
  }
  return answer;
}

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
    const take = (answer) => {
      const ask = ++latest;
      const settle = (list) => {
        if (live && ask === latest) setReadings(Array.isArray(list) ? list : []);
      };
      answer.then(settle, () => settle([]));
    };
    take(hrvHistory());
    const off = follow
      ? whenCompanionChanges((e) => {
          if (live) take(historyAfter(e));
        })
      : null;
    return () => {
      live = false;
      if (off) off();
    };
  }, [key, follow]);
  return readings;
}
