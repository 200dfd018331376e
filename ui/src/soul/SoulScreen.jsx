import { useEffect, useRef, useState } from 'react';
import { useSessionStats } from '../shell/useSessionStats.js';
import { useSituationalSnapshot } from '../shell/useSituationalSnapshot.js';
import { nextTier, practicesToNextTier, tierFor } from '../shell/tiers.js';
import { orbPalette, orbStyle } from '../shell/orb.js';
import { checkinText, loadWord, tierHue, tierRings, trackFill, trackMarkers } from './soul.js';
import { BackIcon } from '../shell/icons.jsx';
import { analyticsConsentStatus, appVersion, openUrl, pss4History, setAnalyticsConsent } from './native.js';
import Pss4Sparkline from './Pss4Sparkline.jsx';
import { useFocusOnEntry } from '../shell/access.jsx';

// The maker's feedback page, a build setting (VELMOA_FEEDBACK_URL).
const FEEDBACK_URL = __VELMOA_FEEDBACK_URL__;

const hsla = (h, s, l, a) => `hsla(${h}, ${s}%, ${l}%, ${a})`;

// The planet: the load score's colours, with the tier's rings around it.
function Planet({ score, hue, rings }) {
  const pal = orbPalette(score);
  return (
    <div className="soul-planet" data-score={score}>
      {Array.from({ length: rings }, (_, n) => (
        <div
          key={n}
          className={`soul-ring ${n % 2 === 0 ? 'front' : 'back'}`}
          style={{
            width: `${200 + 18 * n}px`,
            height: `${28 + 4 * n}px`,
            borderColor: hsla(hue, 70, 65 - 5 * n, +(0.55 - 0.08 * n).toFixed(2)),
            boxShadow: `0 0 12px ${hsla(hue, 70, 60, +(0.25 - 0.04 * n).toFixed(2))}`,
          }}
        />
      ))}
      <div className="soul-disc" style={orbStyle(pal)} />
    </div>
  );
}

function ProgressCard({ count }) {
  const tier = tierFor(count);
  const next = nextTier(tier);
  const hue = tierHue(tier);
  return (
    <section className="soul-card soul-progress">
      <div className="soul-progress-head">
        <span className="soul-level">
          Level <span style={{ color: hsla(hue, 70, 75, 1) }}>{tier.name}</span>
        </span>
        {next && (
          <span className="soul-to-next">
            {practicesToNextTier(count)} to {next.name}
          </span>
        )}
      </div>
      <div className="soul-count">
        <span className="soul-count-number">{count}</span>
        <span className="soul-count-word">sessions</span>
      </div>
      <div className="soul-track">
        <div
          className="soul-track-fill"
          style={{
            width: `${trackFill(count)}%`,
            background: `linear-gradient(90deg, ${hsla(hue, 70, 60, 0.6)}, ${hsla(hue, 80, 70, 0.9)})`,
          }}
        />
        {trackMarkers(count).map((m) => (
          <span
            key={m.tier.id}
            className={`soul-marker velmoa-tip${m.reached ? ' reached' : ''}`}
            data-tooltip={m.tooltip}
            style={{
              left: `${m.left}%`,
              ...(m.reached
                ? { borderColor: hsla(hue, 50, 65, 0.85), background: hsla(hue, 50, 25, 0.85) }
                : {}),
            }}
          >
            {m.tier.threshold}
          </span>
        ))}
      </div>
    </section>
  );
}

// "My Soul": the user's tier and progress, today's load, the check-in
// history, the analytics switch, the way to the maker and the phone
// companion's card, which the panel's root gives (`companion`). Everything
// is fetched when the screen is built.
export default function SoulScreen({ onBack, onOpenPss4, companion = null }) {
  const stats = useSessionStats();
  const snapshot = useSituationalSnapshot();
  const [consent, setConsent] = useState(null);
  const [history, setHistory] = useState([]);
  const [version, setVersion] = useState('');
  const mounted = useRef(true);
  const titleRef = useRef(null);
  useFocusOnEntry(titleRef);

  useEffect(() => {
    mounted.current = true;
    const whileMounted = (set) => (v) => {
      if (mounted.current) set(v);
    };
    analyticsConsentStatus().then(
      whileMounted((v) => setConsent(v === true || v === false ? v : null)),
      () => {},
    );
    pss4History().then(
      whileMounted((v) => setHistory(Array.isArray(v) ? v : [])),
      () => {},
    );
    appVersion().then(
      whileMounted((v) => setVersion(typeof v === 'string' ? v : '')),
      () => {},
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const toggleConsent = () => {
    const granted = consent !== true;
    setConsent(granted);
    setAnalyticsConsent(granted).catch(() => {
      if (mounted.current) setConsent(!granted);
    });
  };

  const count = typeof stats.completed === 'number' ? stats.completed : 0;
  const tier = tierFor(count);
  const score = typeof snapshot?.score === 'number' && Number.isFinite(snapshot.score) ? snapshot.score : 100;
  const label = snapshot ? snapshot.label : 'calm';
  const on = consent === true;

  return (
    <div className="velmoa-soul">
      <div className="soul-column">
        <button
          type="button"
          className="velmoa-gear-btn velmoa-tip soul-back"
          aria-label="Back"
          data-tooltip="Back"
          onClick={onBack}
        >
          <BackIcon />
        </button>
        <h1 className="soul-title takes-focus" ref={titleRef} tabIndex={-1}>
          My Soul
        </h1>
        <Planet score={score} hue={tierHue(tier)} rings={tierRings(tier)} />
        <p className="soul-load">Today: {loadWord(label)}</p>
        <ProgressCard count={count} />

        <section className="soul-card soul-checkin">
          <h2 className="soul-card-title">Mental health check-in</h2>
          <p className="soul-card-text">{checkinText(history.length)}</p>
          {history.length > 0 && <Pss4Sparkline entries={history} />}
          <button type="button" className="soul-pill" onClick={onOpenPss4}>
            {history.length === 0 ? 'Begin' : 'Take again'}
          </button>
        </section>

        <section className="soul-card soul-consent">
          <h2 className="soul-card-title">Anonymous analytics</h2>
          <p className="soul-card-text">
            Helps shape what to improve next. Stress scores, breath patterns, and anything that identifies you stay on
            your computer.
          </p>
          <button
            type="button"
            role="switch"
            aria-checked={on}
            aria-label="Toggle anonymous analytics"
            className={`soul-switch${on ? ' on' : ''}`}
            onClick={toggleConsent}
          >
            <span className="soul-switch-knob" />
          </button>
        </section>

        <section className="soul-card soul-feedback">
          <h2 className="soul-card-title">Message the founder</h2>
          <p className="soul-card-text">Tell Marev what's working, what isn't, what you'd love next.</p>
          <button type="button" className="soul-pill" onClick={() => openUrl(FEEDBACK_URL).catch(() => {})}>
            Open
          </button>
        </section>

        {companion}

        <footer className="soul-footer">
          <p>
            Velmoa runs entirely on your computer. No accounts, no profiles. Analytics are anonymous, optional, and only
            sent if you choose. Breathe easy.
          </p>
          {version && <p className="soul-version">Version {version}</p>}
        </footer>
      </div>
    </div>
  );
}
