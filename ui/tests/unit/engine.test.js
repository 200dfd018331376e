import { describe, expect, it } from 'vitest';
import { findPractice } from '../../src/practice/catalogue.js';
import {
  NEUTRAL, createFieldState, frameDt, lerpHsl, restartFieldState, ringProgress, selectPractice, stepFrame,
} from '../../src/practice/engine.js';
import { isAtRest, settle } from '../../src/practice/engine/step.js';
import { seeded } from './seeded.js';

// 1/64 s is exact in binary, so phase boundaries fall on whole frames.
const DT = 1 / 64;
const frames = (seconds) => Math.round(seconds / DT);

function engineFor(name) {
  const random = seeded(5);
  const st = createFieldState(460, 640, 0, false, random);
  selectPractice(st, findPractice(name));
  const log = [];
  const io = {
    introEnded: () => log.push(['intro', st.time]),
    ended: () => log.push(['ended', st.time]),
    complete: () => log.push(['complete', st.time]),
    soundFade: () => {},
    random,
  };
  const run = (seconds) => {
    let last;
    for (let i = 0; i < frames(seconds); i++) last = stepFrame(st, DT, io);
    return last;
  };
  return { st, io, log, run };
}

const first = (log, kind) => log.find(([k]) => k === kind)?.[1];
const count = (log, kind) => log.filter(([k]) => k === kind).length;

describe('engine frame step', () => {
  it('waits behind the overlay without running the intro', () => {
    const { st, log, run } = engineFor('Box Breath');
    run(10);
    expect(st.introTime).toBe(0);
    expect(st.introDone).toBe(false);
    expect(st.targetBgColor).toEqual(NEUTRAL);
    expect(log).toEqual([]);
  });

  it('runs a breathing practice: 3 s intro, phases of 4 s, the end, then completion 4 s later', () => {
    const { st, log, run } = engineFor('Box Breath');
    st.waiting = false;
    run(1.5);
    expect(st.nameOpacity).toBe(0.9);
    expect(st.subtitleOpacity).toBe(0.55);
    run(1.5);
    expect(first(log, 'intro')).toBeCloseTo(3, 9);
    expect(count(log, 'intro')).toBe(1);
    expect(st.targetBgColor).toEqual([230, 28, 12]); // the inhale colour, at once
    expect(st.phaseTime).toBe(DT); // the frame that ends the intro also starts the practice

    run(4 - 2 * DT);
    expect(st.phaseIndex).toBe(0);
    let f = run(DT);
    expect(st.phaseIndex).toBe(1);
    expect(f.label).toBe('inhale');
    expect(st.targetBgColor).toEqual([250, 18, 11]); // hold
    f = run(1);
    expect(f).toMatchObject({ T: 'hold', label: 'hold' });
    expect(f.p).toBeCloseTo(1 / 4, 9);

    run(16 * 3 + 12 - 1 - DT); // to one frame before the end of the last round
    expect(st.round).toBe(3);
    expect(st.done).toBe(false);
    run(DT);
    expect(st.done).toBe(true);
    expect(first(log, 'ended') - first(log, 'intro')).toBeCloseTo(64 - DT, 9);

    run(4 - DT); // the end frame already counts towards the done period
    expect(count(log, 'complete')).toBe(0);
    const last = run(DT);
    expect(last.ended).toBe(true);
    expect(count(log, 'complete')).toBe(1);
    expect(first(log, 'complete') - first(log, 'ended')).toBeCloseTo(4, 9);
  });

  it('holds the phase clock while paused and carries on where it stood', () => {
    const { st, log, run } = engineFor('Wind Down');
    st.waiting = false;
    run(3 + 2); // two seconds into the first inhale
    const before = { phaseTime: st.phaseTime, index: st.phaseIndex };
    st.paused = true;
    const f = run(20);
    expect(st.phaseTime).toBe(before.phaseTime);
    expect(st.phaseIndex).toBe(before.index);
    expect(f).toMatchObject({ T: 'hold', label: '', p: 0 });
    expect(ringProgress(st, f.p)).toBe(0); // the ring shows the start of the phase
    expect(st.shownLabel).toBe('');
    st.paused = false;
    run(76 - 2 - 2 * DT);
    expect(st.done).toBe(false);
    run(DT);
    expect(st.done).toBe(true);
    expect(first(log, 'ended') - first(log, 'intro')).toBeCloseTo(76 + 20 - DT, 9);
  });

  it('runs the prompts of a mindfulness practice and moves the colour one step per prompt', () => {
    const { st, log, run } = engineFor('Be Kind to Yourself');
    st.waiting = false;
    run(3);
    expect(st.targetBgColor).toEqual(lerpHsl([25, 28, 12], [20, 25, 11], 0));
    let f = run(8 - 2 * DT);
    expect(st.promptIndex).toBe(0);
    expect(f.promptText).toBe('this is a moment of difficulty');
    run(DT);
    expect(st.promptIndex).toBe(1);
    expect(st.promptTime).toBe(0);
    expect(st.promptOpacity).toBe(0);
    f = run(1);
    expect(f.promptText).toBe('difficulty is part of being human');
    expect(st.targetBgColor).toEqual(lerpHsl([25, 28, 12], [20, 25, 11], 1 / 3));
    st.paused = true;
    const opacity = st.promptOpacity;
    f = run(5);
    expect(f.promptText).toBe('');
    expect(st.promptOpacity).toBe(opacity);
    st.paused = false;
    run(15 - DT);
    expect(st.done).toBe(false);
    run(DT);
    expect(st.done).toBe(true);
    // the intro frame counts towards the first prompt, whose overshoot is dropped
    expect(first(log, 'ended') - first(log, 'intro')).toBeCloseTo(24 + 5 - DT, 9);
    run(1);
    expect(st.targetBgColor).toEqual([35, 30, 14]);
    run(1);
    expect(st.targetBgColor).toEqual([30, 15, 10]);
  });

  it('clamps a stalled frame to 50 ms', () => {
    expect(frameDt(2000, 1000)).toBe(0.05);
    expect(frameDt(1016, 1000)).toBeCloseTo(0.016, 9);
  });

  it('keeps the practice and its progress across a restart but scatters new particles', () => {
    const { st, run } = engineFor('Alternate Nostril');
    st.waiting = false;
    run(3 + 9);
    const next = restartFieldState(st, seeded(99));
    for (const k of ['technique', 'introDone', 'phaseIndex', 'phaseTime', 'round', 'bgColor', 'targetBgColor']) {
      expect(next[k]).toEqual(st[k]);
    }
    expect(next.time).toBe(0);
    expect(next.particles).toHaveLength(70);
    expect(next.particles[0].x).not.toBe(st.particles[0].x);
  });

  it('turns the shorter way round the hue circle', () => {
    expect(lerpHsl([350, 10, 10], [10, 20, 20], 0.5)).toEqual([0, 15, 15]);
    expect(lerpHsl([10, 10, 10], [350, 10, 10], 0.25)[0]).toBe(5);
    expect(lerpHsl([90, 0, 0], [100, 0, 0], 1)[0]).toBe(100);
  });
});

describe('a paused picture comes to rest', () => {
  const paused = (name, seconds) => {
    const e = engineFor(name);
    e.st.waiting = false;
    e.run(3 + 1.5);
    e.st.paused = true;
    e.run(seconds);
    return e.st;
  };

  it.each([
    ['Box Breath', 0.1, false], // the label is still fading out
    ['Box Breath', 10, true],
    ['Be Kind to Yourself', 10, true],
    ['Let It Drift', 10, false], // the leaf floats on
    ['Soft Gaze', 10, false], // the centre light pulses on
  ])('%s after %s s paused: at rest %s', (name, seconds, rest) => {
    expect(isAtRest(paused(name, seconds))).toBe(rest);
  });

  it('is never at rest while running, waiting or ending', () => {
    const { st, run } = engineFor('Box Breath');
    run(10);
    expect(isAtRest(st)).toBe(false); // waiting behind the overlay
    st.waiting = false;
    run(3 + 10);
    expect(isAtRest(st)).toBe(false);
    st.done = true;
    st.paused = true;
    expect(isAtRest(st)).toBe(false);
  });

  it('rests on the colour the easing was heading for, and moves on from it after resuming', () => {
    const st = paused('Box Breath', 10);
    settle(st);
    expect(st.bgColor).toEqual(st.targetBgColor);
    expect(st.labelOpacity).toBe(0.9);
    st.paused = false;
    const { phaseTime } = st;
    stepFrame(st, DT, {});
    expect(st.phaseTime).toBe(phaseTime + DT);
    expect(isAtRest(st)).toBe(false);
  });
});

describe('what the engine tells the screen reader and the reduced-motion setting', () => {
  // The words of each phase or prompt once the practice proper runs, in
  // the order they come, each change once.
  it.each([
    ['Box Breath', 17, ['inhale', 'hold', 'exhale', 'hold', 'inhale']],
    ['Be Kind to Yourself', 9, ['this is a moment of difficulty', 'difficulty is part of being human']],
  ])('%s: guides with each new phase word or prompt', (name, seconds, words) => {
    const { st, io, run } = engineFor(name);
    const heard = [];
    io.guide = (w) => {
      if (w && w !== heard.at(-1)) heard.push(w);
    };
    st.waiting = false;
    run(3);
    run(seconds);
    // a pause shows no words, and the same come back after it
    st.paused = true;
    run(1);
    st.paused = false;
    run(DT);
    expect(heard).toEqual(words);
  });

  it('holds the particles still while the clock, the colour and the ring go on', () => {
    const { st, io, run } = engineFor('Box Breath');
    io.still = () => true;
    st.waiting = false;
    run(3.5);
    const places = st.particles.map((p) => [p.x, p.y, p.size, p.opacity]);
    const colour = [...st.bgColor];
    const ring = ringProgress(st, st.phaseTime / 4);
    run(4);
    expect(st.particles.map((p) => [p.x, p.y, p.size, p.opacity])).toEqual(places);
    expect(st.bgColor).not.toEqual(colour);
    expect(ringProgress(st, st.phaseTime / 4)).toBeGreaterThan(ring);
    expect(st.phaseIndex).toBe(1);
  });
});
