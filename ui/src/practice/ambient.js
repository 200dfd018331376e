// One ambient track. The file is fetched from the page's own assets and played
// from a Blob address: the desktop's web view refuses media served from the
// application's own scheme, but plays the same bytes from a Blob.
import { AMBIENT_TRACKS } from './catalogue.js';

// The track of a practice: one at random, unless the host hands over the
// name of one (VELMOA_AMBIENT_TRACK in its environment, so that measured
// runs play the same track).
export function pickTrack(random = Math.random) {
  const named = typeof window !== 'undefined' ? window.__VELMOA_AMBIENT_TRACK__ : undefined;
  const fixed = typeof named === 'string' && AMBIENT_TRACKS.find((t) => t.endsWith(`/${named}`));
  return fixed || AMBIENT_TRACKS[Math.floor(random() * AMBIENT_TRACKS.length)];
}

// How many times a track whose load failed is loaded again. The desktop's
// web view now and then fails the load of a Blob when its player reads the
// file's end while it starts: one practice in five stayed silent.
export const TRACK_RELOADS = 3;

export function createTrack(path) {
  const audio = new Audio();
  audio.loop = true;
  audio.volume = 0;
  audio.preload = 'auto';
  let url = null;
  let wantPlay = false;
  let released = false;
  let reloads = 0;

  const start = () => {
    if (!url || released || !wantPlay) return;
    const p = audio.play();
    if (p && p.catch) p.catch(() => {});
  };

  // The same bytes again: a failed load leaves the track without sound for
  // the rest of the practice otherwise.
  audio.addEventListener('error', () => {
    if (!url || released || reloads >= TRACK_RELOADS) return;
    reloads += 1;
    audio.src = url;
    start();
  });

  fetch(path)
    .then((r) => {
      if (!r.ok) throw new Error(`${path}: ${r.status}`);
      return r.blob();
    })
    .then((blob) => {
      if (released) return;
      url = URL.createObjectURL(blob);
      audio.src = url;
      start();
    })
    .catch(() => {});

  return {
    path,
    audio,
    get volume() {
      return audio.volume;
    },
    set volume(v) {
      audio.volume = Math.min(1, Math.max(0, v));
    },
    get muted() {
      return audio.muted;
    },
    set muted(m) {
      audio.muted = m;
    },
    // Whether the track is meant to be silent because it was paused.
    get paused() {
      return !wantPlay;
    },
    play() {
      wantPlay = true;
      start();
    },
    pause() {
      wantPlay = false;
      audio.pause();
    },
    rewind() {
      try {
        audio.currentTime = 0;
      } catch {
        // not loaded yet: it starts from the beginning anyway
      }
    },
    // Lets go of the decoded sound and the fetched bytes.
    release() {
      if (released) return;
      released = true;
      wantPlay = false;
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
      if (url) URL.revokeObjectURL(url);
      url = null;
    },
  };
}
