import { afterEach, describe, expect, it } from 'vitest';
import { pickTrack } from '../../src/practice/ambient.js';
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
