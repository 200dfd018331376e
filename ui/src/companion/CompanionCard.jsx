import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useDialogKeys } from '../shell/useDialogKeys.js';
import {
  TREND_H, TREND_W, formatCountdown, relativeTime, secondsLeft, trendGeometry, trendPoints, trendSummary, untilNextSecond,
} from './companion.js';
import { cancelPairing, companionStatus, requestPairing, unpairPhone } from './native.js';
import { whenCompanionChanges } from '../shell/native.js';
import { useHrvHistory } from '../shell/useHrvHistory.js';

export const PAIRING_TICK_MS = 1000;

// A rejection's text as the native side sent it.
const errorText = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

// Follows a value while mounted: `alive.current` is false once it has gone,
// so late answers and events are dropped.
function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// The QR code of a pending pairing, with its countdown. The seconds left
// are read from the deadline the answer gives, at each tick; once none is
// left the pairing is cancelled. The first tick comes a second after the
// opening, so a code with 1 or 0 seconds closes then.
function PairingModal({ pairing, onClose }) {
  const start = Number.isFinite(pairing.seconds_remaining) ? pairing.seconds_remaining : 0;
  const deadlineRef = useRef(null);
  if (deadlineRef.current === null) deadlineRef.current = performance.now() + start * 1000;
  const [left, setLeft] = useState(start);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const boxRef = useRef(null);
  useDialogKeys(boxRef, () => onCloseRef.current());

  useEffect(() => {
    let timer = null;
    const tick = () => {
      const now = performance.now();
      const seconds = secondsLeft(deadlineRef.current, now);
      if (seconds <= 0) {
        timer = null;
        onCloseRef.current();
        return;
      }
      setLeft(seconds);
      timer = setTimeout(tick, untilNextSecond(deadlineRef.current, now));
    };
    timer = setTimeout(tick, PAIRING_TICK_MS);
    return () => {
      if (timer !== null) clearTimeout(timer);
    };
  }, []);

  // Outside the screen's column, which is blurred behind it (see companion.css).
  return createPortal(
    <div className="pairing-ground" onClick={() => onClose()}>
      <div
        className="pairing-box"
        role="dialog"
        aria-modal="true"
        aria-label="Pair your iPhone"
        tabIndex={-1}
        ref={boxRef}
        onClick={(e) => e.stopPropagation()}
      >
        <h2 className="pairing-title">Pair your iPhone</h2>
        <ol className="pairing-steps">
          <li>Open Velmoa Companion on your iPhone.</li>
          <li>Tap Connect to computer.</li>
          <li>Point the camera at this QR.</li>
        </ol>
        {/* The SVG is made by our own native code from the pairing payload,
            never by a phone or the network, so it goes in as markup. */}
        <div
          className="pairing-qr"
          role="img"
          aria-label="Pairing code"
          dangerouslySetInnerHTML={{ __html: String(pairing.qr_svg ?? '') }}
        />
        <p className="pairing-expires">Expires in {formatCountdown(left)}</p>
        <button type="button" className="pairing-cancel" onClick={() => onClose()}>
          Cancel
        </button>
      </div>
    </div>,
    document.body,
  );
}

// The scores a paired phone measured after each practice, over at least
// the last 30 days.
function HrvTrend() {
  const readings = useHrvHistory({ follow: true });
  if (readings === null) return null;
  const points = trendPoints(readings);
  const summary = trendSummary(points);
  if (!summary) return null;
  const chart = trendGeometry(points, Date.now());
  const line = chart.dots.map((d) => `${d.x},${d.y}`).join(' ');
  return (
    <div className="hrv-trend">
      <div className="hrv-head">
        <span className="hrv-score">{summary.latest.score}</span>
        <span className="hrv-words">
          <span className="hrv-label">{summary.words}</span>
          <span className="hrv-detail">{summary.detail}</span>
        </span>
      </div>
      <svg className="hrv-chart" width="100%" viewBox={`0 0 ${TREND_W} ${TREND_H}`} aria-hidden="true">
        {chart.bands.map((b) => (
          <rect key={b.fill} x="0" y={b.y} width={TREND_W} height={b.height} fill={b.fill} />
        ))}
        {chart.dots.length > 1 && (
          <polyline
            points={line}
            fill="none"
            stroke="hsla(265, 60%, 70%, 0.75)"
            strokeWidth="1.5"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        )}
        {chart.dots.map((d, i) =>
          d.latest ? (
            <circle key={i} cx={d.x} cy={d.y} r="3.5" fill="hsla(265, 75%, 80%, 1)" />
          ) : (
            <circle key={i} cx={d.x} cy={d.y} r="2.2" fill="hsla(265, 50%, 65%, 0.85)" />
          ),
        )}
      </svg>
      <p className="hrv-footer">{summary.footer}</p>
    </div>
  );
}

// The phone companion on the "My Soul" screen: the paired phones, pairing
// by QR code and, once a phone is paired, the trend of its readings.
export default function CompanionCard() {
  const [status, setStatus] = useState(null);
  const [loaded, setLoaded] = useState(undefined);
  const [pairing, setPairing] = useState(null);
  const [error, setError] = useState(null);
  const alive = useAlive();

  useEffect(() => {
    companionStatus().then(
      (s) => {
        if (!alive.current) return;
        setStatus(s);
        setLoaded(true);
      },
      () => {
        if (alive.current) setLoaded(false);
      },
    );
    return whenCompanionChanges((e) => {
      if (alive.current) setStatus(e ? e.payload : null);
    });
  }, [alive]);

  if (loaded !== true) return null;

  const devices = Array.isArray(status?.paired_devices) ? status.paired_devices : [];
  const now = Date.now();

  const startPairing = () => {
    setError(null);
    requestPairing().then(
      (qr) => {
        if (alive.current && qr) setPairing(qr);
      },
      (e) => {
        if (alive.current) setError(errorText(e));
      },
    );
  };

  const closePairing = () => {
    setPairing(null);
    cancelPairing().catch(() => {});
  };

  const unpair = (clientId) => {
    unpairPhone(clientId).catch((e) => {
      if (alive.current) setError(errorText(e));
    });
  };

  return (
    <section className="soul-card companion-card">
      <h2 className="soul-card-title">
        Connect your iPhone <span className="companion-beta">Beta</span>
      </h2>
      {devices.length === 0 ? (
        <p className="soul-card-text">
          Early access. Pair your iPhone to see whether breathing actually moves your heart rate variability. Stays on
          your devices, never the cloud.
        </p>
      ) : (
        devices.map((d, i) => (
          <div className="companion-device" key={`${i}:${d?.client_id}`}>
            <div className="companion-device-row">
              <span className="companion-dot" />
              <span className="companion-device-name">{String(d?.client_name ?? '')}</span>
              <button type="button" className="companion-unpair" onClick={() => unpair(d?.client_id)}>
                Unpair
              </button>
            </div>
            <div className="companion-last-sent">Last sent {relativeTime(d?.last_window_sent_at, now)}</div>
          </div>
        ))
      )}
      <button type="button" className="soul-pill" onClick={startPairing}>
        {devices.length === 0 ? 'Pair your iPhone' : 'Pair another iPhone'}
      </button>
      {devices.length > 0 && <HrvTrend />}
      {error && <p className="companion-error">{error}</p>}
      {pairing && <PairingModal key={pairing.payload_b64} pairing={pairing} onClose={closePairing} />}
    </section>
  );
}
