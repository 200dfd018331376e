import { useEffect, useState } from 'react';

// What the desktop's accessibility settings ask of the page, and the
// keyboard's and screen reader's way through the screens.

export const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

const media = (q) => (typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(q) : null);

// Whether the desktop asks for reduced motion now (WebKitGTK answers from
// the desktop's "enable animations" setting).
export const prefersReducedMotion = () => !!media(REDUCED_MOTION)?.matches;

// The same, followed while the component is mounted.
export function useReducedMotion() {
  const [reduced, setReduced] = useState(prefersReducedMotion);
  useEffect(() => {
    const m = media(REDUCED_MOTION);
    if (!m) return undefined;
    const onChange = () => setReduced(m.matches);
    onChange();
    m.addEventListener('change', onChange);
    return () => m.removeEventListener('change', onChange);
  }, []);
  return reduced;
}

// Moves the keyboard's focus to the element of `ref` when the component
// mounts and again whenever `key` changes: each new screen (or question)
// takes the focus, so that it never falls back to the document's start; and
// when the panel's window gets the keyboard later on while the focus is
// nowhere, it goes into the screen then.
export function useFocusOnEntry(ref, key) {
  useEffect(() => {
    const take = () => {
      const el = ref.current;
      if (el && el.isConnected) el.focus({ preventScroll: true });
    };
    take();
    const onWindowFocus = () => {
      const active = document.activeElement;
      if (!active || active === document.body) take();
    };
    window.addEventListener('focus', onWindowFocus);
    return () => window.removeEventListener('focus', onWindowFocus);
  }, [ref, key]);
}

// A line that a screen reader reads out when it changes, shown to no one.
export function Announcer({ text }) {
  return (
    <p className="visually-hidden" role="status">
      {text}
    </p>
  );
}
