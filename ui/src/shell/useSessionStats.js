import { useEffect, useState } from 'react';
import { getSessionStats } from './native.js';

// The practice log's counts, fetched on mount and whenever `key` changes. An
// answer counts only while the component is mounted and the key unchanged.
export function useSessionStats(key = 0) {
  const [stats, setStats] = useState({ completed: 0, total: 0 });
  useEffect(() => {
    let current = true;
    getSessionStats().then(
      (s) => {
        if (current && s) setStats(s);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [key]);
  return stats;
}
