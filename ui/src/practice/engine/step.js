// The engine's state and its per-frame step: the practice's clock, the
// background colour that follows it, the words' opacities and the particles.
import { startPractice } from '../catalogue.js';
import { createNoise2D } from '../noise.js';
import { H, PARTICLE_COUNT, W, createParticle, stepParticles } from '../particles.js';
import { ease, hueGap } from '../tween.js';

export const NEUTRAL = [260, 15, 11];
const LABEL_OPACITY = 0.9;
// Below these differences a colour or an opacity no longer changes a pixel.
const COLOUR_REST = 0.05;
const OPACITY_REST = 0.002;
const DONE_WARM = [35, 30, 14];
const DONE_DIM = [30, 15, 10];

export function createFieldState(width = W, height = H, completed = 0, firstOpen = false, random = Math.random) {
  return {
    particles: Array.from({ length: PARTICLE_COUNT }, () => createParticle(width, height, random)),
    noise: createNoise2D(random),
    technique: startPractice(completed, firstOpen, random),
    time: 0,
    waiting: true,
    paused: false,
    introTime: 0,
    introDone: false,
    phaseIndex: 0,
    phaseTime: 0,
    round: 0,
    promptIndex: 0,
    promptTime: 0,
    promptOpacity: 0,
    leafX: 0.35 * width,
    leafY: 0.5 * height,
    leafOpacity: 0,
    done: false,
    doneTime: 0,
    bgColor: [...NEUTRAL],
    targetBgColor: [...NEUTRAL],
    labelOpacity: 0,
    nameOpacity: 0,
    subtitleOpacity: 0,
    shownLabel: '',
    prevLabel: '',
    labelT: 1,
    // what stepFrame hands on, one record each for all frames (no garbage
    // a frame)
    inputs: {
      t: 0, dt: 0, T: 'hold', p: 0, label: '', r: 0, promptIndex: 0, motion: '', introDone: false, done: false,
      doneTime: 0, random: undefined,
    },
    info: { ended: false, T: 'hold', p: 0, label: '', promptText: '', dt: 0, ringP: 0 },
  };
}

const CARRIED = [
  'technique', 'waiting', 'introDone', 'introTime', 'phaseIndex', 'phaseTime', 'round', 'promptIndex',
  'promptTime', 'done', 'doneTime', 'bgColor', 'targetBgColor', 'shownLabel', 'prevLabel', 'labelT',
];

// A fresh state for a restart of the drawing loop: new particles and noise,
// the practice and its progress carried over.
export function restartFieldState(prev, random = Math.random) {
  const next = createFieldState(W, H, 0, false, random);
  for (const k of CARRIED) next[k] = Array.isArray(prev[k]) ? [...prev[k]] : prev[k];
  return next;
}

// Picking a practice starts it from the beginning.
export function selectPractice(st, practice) {
  st.technique = practice;
  st.introTime = 0;
  st.introDone = false;
  st.phaseIndex = 0;
  st.phaseTime = 0;
  st.round = 0;
  st.promptIndex = 0;
  st.promptTime = 0;
}

export function lerpHsl(a, b, k) {
  return lerpHslInto([0, 0, 0], a, b, k);
}

// lerpHsl into `out`, which may be `a` itself. The state's colours are
// changed in place, as every frame moves them.
function lerpHslInto(out, a, b, k) {
  let dh = b[0] - a[0];
  if (dh > 180) dh -= 360;
  else if (dh < -180) dh += 360;
  const h = (a[0] + dh * k + 360) % 360;
  out[1] = a[1] + (b[1] - a[1]) * k;
  out[2] = a[2] + (b[2] - a[2]) * k;
  out[0] = h;
  return out;
}

function setColour(out, c) {
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
  return out;
}

export const frameDt = (now, last) => Math.min((now - last) / 1000, 0.05);

// One frame of the engine, drawing aside. `io` connects the screen:
//   introEnded()   the practice proper begins (the screen creates its pending record)
//   ended()        the practice has ended (the screen records it, once)
//   soundFade(dt)  the sound's fade of the done period
//   complete()     four seconds after the end; the loop stops
//   guide(words)   each frame of the practice proper: the phase's word or the
//                  prompt now shown ('' while paused)
//   still()        true while the particles are to hold still (reduced motion):
//                  they keep their places, sizes and opacities, as when paused
// Returns what the drawing needs, or { ended: true } when the loop ends.
export function stepFrame(st, dt, io = {}) {
  st.time += dt;
  const tech = st.technique;
  const colors = tech.visual.colors;
  const breathing = tech.kind === 'breathing';

  if (st.waiting) setColour(st.targetBgColor, NEUTRAL);

  if (!st.waiting && !st.introDone) {
    st.introTime += dt;
    if (st.introTime < 1) {
      st.nameOpacity = ease(st.nameOpacity, 0.9, 4 * dt);
      st.subtitleOpacity = ease(st.subtitleOpacity, 0.55, 3 * dt);
    } else if (st.introTime < 2) {
      st.nameOpacity = 0.9;
      st.subtitleOpacity = 0.55;
    } else {
      st.nameOpacity = ease(st.nameOpacity, 0, 4 * dt);
      st.subtitleOpacity = ease(st.subtitleOpacity, 0, 4 * dt);
    }
    setColour(st.targetBgColor, NEUTRAL);
    if (st.introTime >= 3) {
      st.introDone = true;
      st.nameOpacity = 0;
      st.subtitleOpacity = 0;
      if (io.introEnded) io.introEnded();
      setColour(st.targetBgColor, breathing ? colors[tech.phases[0].type] : colors.hold);
    }
  }

  let T = 'hold';
  let label = '';
  let p = 0;
  if (breathing && st.introDone && !st.done && !st.paused) {
    const ph = tech.phases[st.phaseIndex];
    T = ph.type;
    label = ph.label;
    st.phaseTime += dt;
    p = Math.min(st.phaseTime / ph.duration, 1);
    if (st.phaseTime >= ph.duration) {
      st.phaseTime -= ph.duration;
      st.phaseIndex += 1;
      if (st.phaseIndex >= tech.phases.length) {
        st.phaseIndex = 0;
        st.round += 1;
      }
      if (st.round >= tech.rounds) {
        st.done = true;
        st.doneTime = 0;
      } else {
        setColour(st.targetBgColor, colors[tech.phases[st.phaseIndex].type]);
      }
    }
  }

  let promptText = '';
  if (!breathing && st.introDone && !st.done && !st.paused) {
    const pr = tech.prompts[st.promptIndex];
    promptText = pr.text;
    st.promptTime += dt;
    const fadeIn = Math.min(st.promptTime / 1.5, 1);
    const fadeOut = st.promptTime > pr.duration - 1 ? Math.max(0, pr.duration - st.promptTime) : 1;
    st.promptOpacity = ease(st.promptOpacity, fadeIn * fadeOut * 0.85, 4 * dt);
    lerpHslInto(st.targetBgColor, colors.inhale, colors.exhale, st.promptIndex / tech.prompts.length);
    if (st.promptTime >= pr.duration) {
      st.promptTime = 0;
      st.promptIndex += 1;
      st.promptOpacity = 0;
      if (st.promptIndex >= tech.prompts.length) {
        st.done = true;
        st.doneTime = 0;
      }
    }
  }

  if (st.done) {
    if (io.ended) io.ended();
    st.doneTime += dt;
    setColour(st.targetBgColor, st.doneTime < 1.5 ? DONE_WARM : DONE_DIM);
    if (io.soundFade) io.soundFade(dt);
    if (st.doneTime > 4) {
      if (io.complete) io.complete();
      return { ended: true };
    }
  }

  lerpHslInto(st.bgColor, st.bgColor, st.targetBgColor, 1.2 * dt);

  if (!st.paused && !(io.still && io.still())) {
    const f = st.inputs;
    f.t = st.time;
    f.dt = dt;
    f.T = T;
    f.p = p;
    f.label = label;
    f.r = breathing ? st.round / tech.rounds : 0;
    f.promptIndex = st.promptIndex;
    f.motion = tech.visual.motion;
    f.introDone = st.introDone;
    f.done = st.done;
    f.doneTime = st.doneTime;
    f.random = io.random;
    stepParticles(st.particles, st.noise, f);
  }

  // What the words and overlays move by, frame by frame.
  if (tech.visual.motion === 'river' && st.introDone && !st.done) stepLeaf(st, dt);
  if (st.done) {
    st.labelOpacity = ease(st.labelOpacity, st.doneTime > 1 ? 0.85 : 0, 2.5 * dt);
  } else if (breathing && st.introDone) {
    st.labelOpacity = ease(st.labelOpacity, LABEL_OPACITY, 3 * dt);
    if (label !== st.shownLabel) {
      st.prevLabel = st.shownLabel;
      st.shownLabel = label;
      st.labelT = 0;
    }
    st.labelT = Math.min(1, st.labelT + dt / 0.28);
  }

  if (io.guide && st.introDone && !st.done) io.guide(breathing ? label : promptText);

  // the ring goes on from where the phase stands after this step: at the
  // step that ends a phase, p is still 1 while the next phase has begun
  let ringP = p;
  if (breathing && st.introDone && !st.done && !st.paused) {
    ringP = Math.min(st.phaseTime / tech.phases[st.phaseIndex].duration, 1);
  }
  const info = st.info;
  info.ended = false;
  info.T = T;
  info.p = p;
  info.label = label;
  info.promptText = promptText;
  info.dt = dt;
  info.ringP = ringP;
  return info;
}

function stepLeaf(st, dt) {
  const i = st.promptIndex;
  if (i === 1) {
    st.leafOpacity = ease(st.leafOpacity, 0.8, 2 * dt);
    st.leafX = ease(st.leafX, 0.35 * W, 0.5 * dt);
  } else if (i === 2) {
    st.leafOpacity = ease(st.leafOpacity, 0.75, dt);
    st.leafX += 18 * dt;
  } else if (i === 3) {
    st.leafX += 25 * dt;
    st.leafOpacity = ease(st.leafOpacity, 0, 1.5 * dt);
  } else {
    st.leafOpacity = ease(st.leafOpacity, 0, 3 * dt);
    if (i === 0) st.leafX = 0.35 * W;
  }
  if (i >= 1 && i <= 3) st.leafY = 0.5 * H + 5 * Math.sin(1.2 * st.time + 1);
}

// Progress around the ring, 0 to 1, with p the progress of the phase.
export function ringProgress(st, p) {
  const tech = st.technique;
  let P;
  if (tech.kind === 'breathing') {
    const per = tech.phases.length;
    P = (st.round * per + st.phaseIndex + (st.paused ? 0 : p)) / (tech.rounds * per);
  } else {
    const n = tech.prompts.length;
    const cur = tech.prompts[Math.min(st.promptIndex, n - 1)];
    P = (st.promptIndex + st.promptTime / cur.duration) / n;
  }
  return Math.min(1, Math.max(0, P));
}

// Whether the picture has come to rest: a paused practice whose background
// colour and words have settled draws the same frame again and again. The
// leaf of the stream and the centre light move on while paused, so those
// practices never rest. A resting state is settled exactly (`settle`) before
// its last frame is drawn.
export function isAtRest(st) {
  if (!st.paused || st.waiting || !st.introDone || st.done) return false;
  const tech = st.technique;
  const motion = tech.visual.motion;
  if (motion === 'river' || motion === 'orbit') return false;
  if (st.labelT < 1) return false;
  if (tech.kind === 'breathing' && Math.abs(st.labelOpacity - LABEL_OPACITY) > OPACITY_REST) return false;
  const a = st.bgColor;
  const b = st.targetBgColor;
  return hueGap(a[0], b[0]) <= COLOUR_REST && Math.abs(a[1] - b[1]) <= COLOUR_REST && Math.abs(a[2] - b[2]) <= COLOUR_REST;
}

// Moves a resting state to where its easing was heading.
export function settle(st) {
  st.bgColor = [...st.targetBgColor];
  if (st.technique.kind === 'breathing') st.labelOpacity = LABEL_OPACITY;
}
