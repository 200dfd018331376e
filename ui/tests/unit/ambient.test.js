import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TRACK_RELOADS, createTrack, pickTrack } from '../../src/practice/ambient.js';
import { AMBIENT_TRACKS } from '../../src/practice/catalogue.js';

// The track a practice plays: the one the host names, else one at random.
describe('pickTrack', () => {
  afterEach(() => {
    delete globalThis.window;
  });

  it('plays the track the host names, whatever the random draw', () => {
    globalThis.window = { __VELMOA_AMBIENT_TRACK__: 'forest.wav' };
    for (const draw of [0, 0.5, 0.99]) expect(pickTrack(() => draw)).toBe('/audio/forest.wav');
  });

  it.each([
    ['no name', undefined],
    ['an unknown name', 'rain.mp3'],
    ['a part of a name', 'ocean'],
    ['not a string', 3],
  ])('draws one at random with %s', (_, named) => {
    globalThis.window = named === undefined ? {} : { __VELMOA_AMBIENT_TRACK__: named };
    expect(pickTrack(() => 0)).toBe(AMBIENT_TRACKS[0]);
    expect(pickTrack(() => 0.99)).toBe(AMBIENT_TRACKS[AMBIENT_TRACKS.length - 1]);
  });

  it('draws one at random outside a page', () => {
    expect(pickTrack(() => 0.5)).toBe(AMBIENT_TRACKS[1]);
  });
});

// A media element as the page sees it: the addresses it was handed to load,
// the plays asked of it, and a failed load reported as its `error` event.
class FakeAudio {
  constructor() {
    this.loads = [];
    this.plays = 0;
    this.listeners = {};
    FakeAudio.last = this;
  }

  set src(v) {
    this.loads.push(v);
  }

  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }

  fail() {
    for (const fn of this.listeners.error || []) fn();
  }

  play() {
    this.plays += 1;
    return Promise.resolve();
  }

  pause() {}

  removeAttribute() {}

  load() {}
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A track whose load fails (the desktop's web view now and then fails a
// Blob's load as its player starts) loads again rather than staying silent.
describe('createTrack', () => {
  const saved = {};
  beforeEach(() => {
    for (const k of ['Audio', 'fetch', 'URL']) saved[k] = globalThis[k];
    globalThis.Audio = FakeAudio;
    globalThis.fetch = async () => ({ ok: true, blob: async () => ({ size: 3 }) });
    globalThis.URL = { createObjectURL: () => 'blob:track', revokeObjectURL() {} };
  });
  afterEach(() => {
    for (const k of Object.keys(saved)) globalThis[k] = saved[k];
  });

  it('loads the same bytes again after a failed load and plays them', async () => {
    const track = createTrack('/audio/serene.mp3');
    track.play();
    await settle();
    const audio = FakeAudio.last;
    expect(audio.loads).toEqual(['blob:track']);
    expect(audio.plays).toBe(1);
    audio.fail();
    expect(audio.loads).toEqual(['blob:track', 'blob:track']);
    expect(audio.plays).toBe(2);
  });

  it('gives up after a few failed loads', async () => {
    createTrack('/audio/serene.mp3').play();
    await settle();
    const audio = FakeAudio.last;
    for (let i = 0; i < TRACK_RELOADS + 3; i++) audio.fail();
    expect(audio.loads).toHaveLength(1 + TRACK_RELOADS);
  });

  it.each([
    ['once let go', (t) => t.release()],
    ['while paused', (t) => t.pause()],
  ])('does not play again after a failed load %s', async (_, act) => {
    const track = createTrack('/audio/serene.mp3');
    track.play();
    await settle();
    const audio = FakeAudio.last;
    act(track);
    audio.fail();
    expect(audio.plays).toBe(1);
  });
});
