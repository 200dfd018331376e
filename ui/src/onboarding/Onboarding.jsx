import { useEffect, useRef, useState } from 'react';
import { markOnboarded, requestNotificationPermission, setAnalyticsConsent } from './native.js';
import { useFocusOnEntry } from '../shell/access.jsx';

export const ONBOARDING_SLIDES = [
  {
    eyebrow: 'Velmoa',
    title: 'Calm in 60 seconds.',
    body: 'For founders, sales, devs, PMs, designers.',
    bullets: [
      'Data stays on your computer',
      'We spot stress in your work patterns',
      'We notify you when you need calm',
      'Breathing and mindful practices, combined',
      'Every practice under 60 seconds',
    ],
  },
  {
    kind: 'consent',
    title: 'Private by design',
    noteHead: 'Built independently, shaped by you.',
    note:
      'Anonymous usage tells us what to make better next.\n\n' +
      'Stress scores, breath patterns, anything that identifies you. None of it leaves your computer.',
  },
];

const CheckIcon = () => (
  <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1.6"
    strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M2.4 5.2l1.8 1.8 3.6-3.8" />
  </svg>
);

const LockOutline = () => (
  <svg className="onb-lock" width="48" height="48" viewBox="0 0 48 48" fill="none" stroke="currentColor"
    strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <rect x="11" y="21" width="26" height="19" rx="4" />
    <path d="M16 21v-5a8 8 0 0 1 16 0v5" />
    <path d="M24 29v4" />
  </svg>
);

const UpArrow = () => (
  <svg width="16" height="20" viewBox="0 0 16 20" fill="none" stroke="currentColor" strokeWidth="1.6"
    strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M8 18V3M3 8l5-5 5 5" />
  </svg>
);

const ignore = () => {};

// A held Enter's or Space's repeats choose no consent: the key went down
// before the focus came to the choice (on Continue, whose Enter brought the
// slide up, and Tab moved the focus on while it was held). Stopped at
// keydown, a repeat neither presses a button (Enter) nor arms one for its
// release (Space); a held Tab still moves on.
const ignoreRepeats = (e) => {
  if (e.repeat && (e.key === 'Enter' || e.key === ' ')) e.preventDefault();
};

// Two slides for a user who has not finished onboarding: what Velmoa is, then
// the choice about anonymous usage analytics.
export default function Onboarding({ onDone }) {
  const [index, setIndex] = useState(0);
  const [busy, setBusy] = useState(false);
  const [logoShown, setLogoShown] = useState(true);
  const busyRef = useRef(false);
  // each slide's title takes the focus when the slide is shown
  const titleRef = useRef(null);
  useFocusOnEntry(titleRef, index);
  const liveRef = useRef(true);
  useEffect(
    () => () => {
      liveRef.current = false;
    },
    [],
  );

  const slide = ONBOARDING_SLIDES[index];
  const consent = slide.kind === 'consent';

  const next = () => {
    if (busyRef.current || consent) return;
    setIndex((i) => Math.min(i + 1, ONBOARDING_SLIDES.length - 1));
  };

  const choose = async (granted) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    await setAnalyticsConsent(granted).catch(ignore);
    await requestNotificationPermission().catch(ignore);
    await markOnboarded().catch(ignore);
    if (liveRef.current) onDone();
  };

  // A click on the ground (not on a button) moves on.
  const onGround = (e) => {
    if (e.target.closest('button')) return;
    next();
  };

  return (
    <div className="velmoa-onboarding" onClick={onGround}>
      {index === 0 && (
        <div className="onb-hint" aria-hidden="true">
          <UpArrow />
          <span>I live up here.</span>
        </div>
      )}
      <div className="onb-content">
        <div className="onb-marks">
          {ONBOARDING_SLIDES.map((_, i) => (
            <button
              type="button"
              key={i}
              aria-label={`Slide ${i + 1}`}
              aria-current={i === index ? 'step' : undefined}
              className={`onb-mark${i === index ? ' current' : i < index ? ' passed' : ''}`}
              onClick={() => {
                if (!busyRef.current) setIndex(i);
              }}
            />
          ))}
        </div>
        <div className="onb-slide" key={index}>
          {consent ? (
            <LockOutline />
          ) : (
            <img
              className="onb-logo"
              src="/icons/velmoa-logo.png"
              alt="Velmoa"
              width="56"
              height="56"
              onError={(e) => {
                e.currentTarget.style.visibility = 'hidden';
                setLogoShown(false);
              }}
            />
          )}
          {/* beside the logo, whose text is the same name, the eyebrow is read once */}
          {slide.eyebrow && (
            <div className="onb-eyebrow" aria-hidden={!consent && logoShown ? 'true' : undefined}>
              {slide.eyebrow}
            </div>
          )}
          <h1 className="onb-title takes-focus" ref={titleRef} tabIndex={-1}>
            {slide.title}
          </h1>
          {slide.body && <div className="onb-body">{slide.body}</div>}
          {slide.note && (
            <div className="onb-note">
              {slide.noteHead && <div className="onb-note-head">{slide.noteHead}</div>}
              <div className="onb-note-text">{slide.note}</div>
            </div>
          )}
          {slide.bullets && (
            <ul className="onb-bullets">
              {slide.bullets.map((b, i) => (
                <li key={b} style={{ animationDelay: `${0.4 + 0.25 * i}s` }}>
                  <span className="onb-check">
                    <CheckIcon />
                  </span>
                  {b}
                </li>
              ))}
            </ul>
          )}
        </div>
        {/* Each slide's buttons are its own (keyed by slide), never the
            previous slide's reused: the focus of "Continue" must not pass to
            a consent button, where the next Enter or Space would choose. */}
        <div className="onb-actions" key={`actions-${index}`} onKeyDown={consent ? ignoreRepeats : undefined}>
          {consent ? (
            <>
              <button type="button" className="onb-btn" disabled={busy} onClick={() => choose(true)}>
                {busy ? 'Welcome…' : 'Share anonymous analytics'}
              </button>
              <button type="button" className="onb-btn faint" disabled={busy} onClick={() => choose(false)}>
                Continue without analytics
              </button>
            </>
          ) : (
            <button type="button" className="onb-btn" onClick={next}>
              Continue
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
