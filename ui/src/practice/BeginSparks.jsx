import { memo, useCallback, useEffect, useRef } from 'react';
import { useHoverSparks } from './useHoverSparks.js';

// The sparks around the Begin button, emitted while `emitting` is true, on a
// canvas of their own centred on the button. Each spark is a picture made
// once when it is born (its disc, a radial gradient, and the disc's glow
// around it, at full opacity); a frame clears where the sparks were and
// copies each picture at the spark's opacity. Nothing renders per frame.
const REACH = 128; // CSS px from the centre: a spark travels at most ~100 px, its glow ~25 px beyond
const PICTURE = 52; // CSS px: the largest spark (7 px) with its glow, three of its blur's sigma wide

function paintSpark(canvas, s, k) {
  const g = canvas.getContext('2d');
  g.setTransform(k, 0, 0, k, 0, 0);
  g.clearRect(0, 0, PICTURE, PICTURE);
  const c = PICTURE / 2;
  const r = s.size / 2;
  const far = 4 * PICTURE;
  // the glow: the disc's shadow, blurred as the page blurs a box shadow of
  // 2 × size, outside the disc only; the disc casting it lies far outside
  g.save();
  g.shadowColor = `hsla(${s.hue}, 70%, 55%, 0.4)`;
  g.shadowBlur = 2 * s.size * k;
  g.shadowOffsetX = far * k;
  g.beginPath();
  g.arc(c - far, c, r, 0, Math.PI * 2);
  g.fill();
  g.restore();
  g.globalCompositeOperation = 'destination-out';
  g.beginPath();
  g.arc(c, c, r, 0, Math.PI * 2);
  g.fill();
  g.globalCompositeOperation = 'source-over';
  // the disc: a circle gradient reaching the corners of the spark's square
  const body = g.createRadialGradient(c, c, 0, c, c, Math.SQRT1_2 * s.size);
  body.addColorStop(0, `hsla(${s.hue}, 70%, 65%, 1)`);
  body.addColorStop(0.6, `hsla(${s.hue}, 60%, 50%, 0.4)`);
  body.addColorStop(1, `hsla(${s.hue}, 60%, 50%, 0)`);
  g.fillStyle = body;
  g.beginPath();
  g.arc(c, c, r, 0, Math.PI * 2);
  g.fill();
}

function BeginSparks({ emitting }) {
  const canvasRef = useRef(null);
  // pictures of the sparks alight by their id, and those free for new ones
  const pictures = useRef(new Map());
  const free = useRef([]);
  // the device pixels drawn on at the last frame: [x0, y0, x1, y1] or null
  const drawnRef = useRef(null);

  const draw = useCallback((sparks) => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const k = canvas.width / (2 * REACH);
    const g = canvas.getContext('2d');
    g.setTransform(1, 0, 0, 1, 0, 0);
    const drawn = drawnRef.current;
    if (drawn) g.clearRect(drawn[0], drawn[1], drawn[2] - drawn[0], drawn[3] - drawn[1]);
    const size = Math.ceil(PICTURE * k);
    const alight = new Set();
    let box = null;
    for (const s of sparks) {
      alight.add(s.id);
      let pic = pictures.current.get(s.id);
      if (!pic) {
        pic = free.current.pop();
        if (!pic) {
          pic = document.createElement('canvas');
          pic.width = size;
          pic.height = size;
        }
        paintSpark(pic, s, k);
        pictures.current.set(s.id, pic);
      }
      const x = Math.round((REACH + s.x - PICTURE / 2) * k);
      const y = Math.round((REACH + s.y - PICTURE / 2) * k);
      g.globalAlpha = Math.min(1, s.opacity);
      g.drawImage(pic, x, y);
      if (!box) box = [x, y, x + size, y + size];
      else box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x + size), Math.max(box[3], y + size)];
    }
    g.globalAlpha = 1;
    drawnRef.current = box;
    for (const [id, pic] of pictures.current) {
      if (!alight.has(id)) {
        pictures.current.delete(id);
        free.current.push(pic);
      }
    }
  }, []);

  const { startEmitting, stopEmitting } = useHoverSparks(draw);
  useEffect(() => {
    if (emitting) startEmitting();
    else stopEmitting();
  }, [emitting, startEmitting, stopEmitting]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const k = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
    canvas.width = Math.round(2 * REACH * k);
    canvas.height = Math.round(2 * REACH * k);
  }, []);

  return <canvas ref={canvasRef} className="spark-field" aria-hidden="true" />;
}

export default memo(BeginSparks);
