import { useCallback, useEffect, useRef, useState } from 'react';

// Sparks around the Begin button while the pointer is over it.
export function useHoverSparks(random = Math.random) {
  const [particles, setParticles] = useState([]);
  const list = useRef([]);
  const emitter = useRef(null);
  const raf = useRef(0);
  const nextId = useRef(0);

  const tick = useCallback(() => {
    raf.current = 0;
    const next = [];
    for (const s of list.current) {
      const moved = {
        ...s,
        x: s.x + s.vx,
        y: s.y + s.vy,
        vx: s.vx * 0.97,
        vy: s.vy * 0.97,
        opacity: s.opacity - 0.02,
      };
      if (moved.opacity > 0) next.push(moved);
    }
    list.current = next;
    setParticles(next);
    if (next.length > 0) raf.current = requestAnimationFrame(tick);
  }, []);

  const schedule = useCallback(() => {
    if (!raf.current && list.current.length > 0) raf.current = requestAnimationFrame(tick);
  }, [tick]);

  const startEmitting = useCallback(() => {
    if (emitter.current) return;
    emitter.current = setInterval(() => {
      const theta = random() * Math.PI * 2;
      const v = 1.5 + 2.5 * random();
      const spark = {
        id: nextId.current++,
        x: 0,
        y: 0,
        vx: v * Math.cos(theta),
        vy: v * Math.sin(theta),
        size: 3 + 4 * random(),
        opacity: 0.6 + 0.3 * random(),
        hue: 260 + 40 * random(),
      };
      list.current = [...list.current.slice(-20), spark];
      setParticles(list.current);
      schedule();
    }, 60);
  }, [random, schedule]);

  const stopEmitting = useCallback(() => {
    if (emitter.current) clearInterval(emitter.current);
    emitter.current = null;
  }, []);

  useEffect(
    () => () => {
      if (emitter.current) clearInterval(emitter.current);
      emitter.current = null;
      if (raf.current) cancelAnimationFrame(raf.current);
      raf.current = 0;
    },
    [],
  );

  return { particles, startEmitting, stopEmitting };
}
