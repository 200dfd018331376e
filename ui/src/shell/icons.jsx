// Small line icons of the page, drawn in the current text colour.
const base = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.6,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
};

export const PersonIcon = () => (
  <svg width="14" height="14" viewBox="0 0 14 14" {...base} strokeWidth={1.3}>
    <circle cx="7" cy="4.6" r="2.6" />
    <path d="M2 12.6c.6-2.6 2.6-4 5-4s4.4 1.4 5 4" />
  </svg>
);

export const CloseIcon = () => (
  <svg width="12" height="12" viewBox="0 0 12 12" {...base}>
    <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
  </svg>
);

export const SpeakerIcon = ({ muted }) => (
  <svg width="14" height="14" viewBox="0 0 14 14" {...base} strokeWidth={1.4}>
    <path d="M2 5.2h2.2L7.4 2.6v8.8L4.2 8.8H2z" />
    {muted ? (
      <path d="M9.6 5.2l3 3.6M12.6 5.2l-3 3.6" />
    ) : (
      <>
        <path d="M9.4 5a2.6 2.6 0 0 1 0 4" />
        <path d="M11 3.4a5 5 0 0 1 0 7.2" />
      </>
    )}
  </svg>
);

export const PlayIcon = () => (
  <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
    <path d="M5 3.2v9.6L13 8z" fill="currentColor" />
  </svg>
);

export const PauseIcon = () => (
  <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
    <rect x="4" y="3" width="2.6" height="10" rx="1" fill="currentColor" />
    <rect x="9.4" y="3" width="2.6" height="10" rx="1" fill="currentColor" />
  </svg>
);

export const BackIcon = () => (
  <svg width="14" height="14" viewBox="0 0 14 14" {...base}>
    <path d="M8.6 2.8L4.4 7l4.2 4.2" />
  </svg>
);

export const LockIcon = () => (
  <svg width="10" height="10" viewBox="0 0 10 10" {...base} strokeWidth={1.1}>
    <rect x="2" y="4.4" width="6" height="4.4" rx="1" />
    <path d="M3.4 4.4V3.1a1.6 1.6 0 0 1 3.2 0v1.3" />
  </svg>
);
