import { SPARK_H, SPARK_W, sparkLabelY, sparklinePoints } from './soul.js';

// The check-in totals over time, oldest on the left, the latest marked.
export default function Pss4Sparkline({ entries }) {
  const points = sparklinePoints(entries);
  if (points.length === 0) return null;
  const last = points[points.length - 1];
  return (
    <svg
      className="pss4-sparkline"
      width={SPARK_W}
      height={SPARK_H}
      viewBox={`0 0 ${SPARK_W} ${SPARK_H}`}
      aria-hidden="true"
    >
      <line x1="6" y1="25" x2="234" y2="25" stroke="rgba(255,255,255,0.06)" strokeWidth="1" />
      {points.length > 1 && (
        <polyline
          points={points.map((p) => `${p.x},${p.y}`).join(' ')}
          fill="none"
          stroke="hsla(265, 60%, 70%, 0.85)"
          strokeWidth="1.5"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      )}
      {points.map((p, i) =>
        p === last ? (
          <circle key={i} cx={p.x} cy={p.y} r="3" fill="hsla(265, 70%, 80%, 1)" />
        ) : (
          <circle key={i} cx={p.x} cy={p.y} r="2" fill="hsla(265, 50%, 60%, 0.7)" />
        ),
      )}
      <text
        x={last.x}
        y={sparkLabelY(last.y)}
        textAnchor="middle"
        fontSize="10"
        fontFamily="Poppins, sans-serif"
        fill="rgba(255,255,255,0.85)"
      >
        {last.score}
      </text>
    </svg>
  );
}
