import { memo, useEffect } from 'react';
import { useHoverSparks } from './useHoverSparks.js';

// The sparks around the Begin button, emitted while `emitting` is true. They
// move at every frame; only this component renders them, not the screen
// around it.
function BeginSparks({ emitting }) {
  const { particles, startEmitting, stopEmitting } = useHoverSparks();
  useEffect(() => {
    if (emitting) startEmitting();
    else stopEmitting();
  }, [emitting, startEmitting, stopEmitting]);
  return particles.map((s) => (
    <span
      key={s.id}
      className="spark"
      style={{
        width: s.size,
        height: s.size,
        transform: `translate(${s.x - s.size / 2}px, ${s.y - s.size / 2}px)`,
        background: `radial-gradient(circle, hsla(${s.hue}, 70%, 65%, ${s.opacity}) 0%, hsla(${s.hue}, 60%, 50%, ${0.4 * s.opacity}) 60%, transparent 100%)`,
        boxShadow: `0 0 ${2 * s.size}px hsla(${s.hue}, 70%, 55%, ${0.4 * s.opacity})`,
      }}
    />
  ));
}

export default memo(BeginSparks);
