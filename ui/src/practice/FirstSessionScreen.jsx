import { useEffect, useRef } from 'react';
import { drawFlakes, makeFlakes, stepFlakes } from './snow.js';
import { prefersReducedMotion, useFocusOnEntry } from '../shell/access.jsx';

// Snow over the whole screen, measured once at mount.
function Snow() {
  const ref = useRef(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas.getContext('2d');
    if (!ctx) return undefined;
    const { width: w, height: h } = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
    ctx.scale(dpr, dpr);
    const flakes = makeFlakes(w, h);
    // With reduced motion the snow stands still, spread over the screen.
    if (prefersReducedMotion()) {
      for (const f of flakes) f.y += h;
      drawFlakes(ctx, flakes, w, h);
      return undefined;
    }
    let last = null;
    let frame = requestAnimationFrame(function tick(t) {
      const dt = last === null ? 0 : (t - last) / 1000;
      last = t;
      stepFlakes(flakes, dt, w, h);
      drawFlakes(ctx, flakes, w, h);
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return <canvas ref={ref} className="aha-snow" />;
}

// The very first completed practice: a small celebration before the mood check.
export default function FirstSessionScreen({ onContinue }) {
  const titleRef = useRef(null);
  useFocusOnEntry(titleRef);
  return (
    <div className="velmoa-aha">
      <Snow />
      <div className="aha-column">
        <div className="aha-eyebrow">Your first session</div>
        <h1 className="aha-headline takes-focus" ref={titleRef} tabIndex={-1}>
          Happy first session.
        </h1>
        <div className="aha-line">Your body is already thanking you.</div>
        <button type="button" className="aha-continue" onClick={onContinue}>
          Continue
        </button>
      </div>
    </div>
  );
}
