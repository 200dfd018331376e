import { useEffect, useRef } from 'react';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

const focusables = (root) =>
  [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length > 0);

// The keyboard of a dialog that covers the screen: while it is mounted,
// Escape calls `onEscape`, and focus stays inside the element of `ref`
// (which takes tabIndex -1): it moves there when the dialog opens, Tab and
// Shift+Tab go round its controls, and focus that lands anywhere else is
// brought back. When the dialog goes, focus returns to where it was.
export function useDialogKeys(ref, onEscape) {
  const onEscapeRef = useRef(onEscape);
  onEscapeRef.current = onEscape;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    const before = document.activeElement;
    dialog.focus({ preventScroll: true });

    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onEscapeRef.current();
        return;
      }
      if (e.key !== 'Tab') return;
      e.preventDefault();
      const list = focusables(dialog);
      if (list.length === 0) {
        dialog.focus({ preventScroll: true });
        return;
      }
      const at = list.indexOf(document.activeElement);
      const step = e.shiftKey ? -1 : 1;
      const next = at === -1 ? (e.shiftKey ? list.length - 1 : 0) : (at + step + list.length) % list.length;
      list[next].focus({ preventScroll: true });
    };
    const onFocusIn = (e) => {
      if (!dialog.contains(e.target)) dialog.focus({ preventScroll: true });
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn, true);
      // Unless the user has moved on to something else meanwhile.
      const now = document.activeElement;
      const lost = !now || now === document.body || dialog.contains(now);
      if (lost && before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [ref]);
}
