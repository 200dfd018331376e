import { useEffect, useMemo, useRef, useState } from 'react';
import { createTrack, pickTrack } from '../ambient.js';

const stopFadeIn = (fadeInRef) => {
  if (fadeInRef.current) clearInterval(fadeInRef.current);
  fadeInRef.current = null;
};

// The close button's fade: down by 0.05 every 30 ms, then paused and rewound.
const fadeOutForClose = (track, fadeInRef) => {
  stopFadeIn(fadeInRef);
  const fade = setInterval(() => {
    track.volume = Math.max(0, track.volume - 0.05);
    if (track.volume <= 0) {
      clearInterval(fade);
      track.pause();
      track.rewind();
    }
  }, 30);
};

// The practice's ambient track: it starts when the start overlay has gone
// (`overlay` false) and fades in, fades out at the practice's end, pauses
// and mutes with the screen's controls, is let go when the panel is hidden
// and fades out when the screen is closed or left. Returns the controls and
// whether the track is muted.
export function useTrack(overlay, stateRef, closedRef) {
  const trackRef = useRef(null);
  const fadeInRef = useRef(null);
  // set once the panel has been hidden: from then on the screen is silent
  const silencedRef = useRef(false);
  const [muted, setMuted] = useState(false);

  // The track starts when the overlay has gone, and fades in.
  useEffect(() => {
    if (overlay || closedRef.current) return;
    if (document.hidden) silencedRef.current = true;
    if (silencedRef.current) return;
    const track = createTrack(pickTrack());
    trackRef.current = track;
    track.play();
    fadeInRef.current = setInterval(() => {
      track.volume = Math.min(0.35, track.volume + 0.02);
      if (track.volume >= 0.35) {
        clearInterval(fadeInRef.current);
        fadeInRef.current = null;
      }
    }, 80);
  }, [overlay]);

  // Leaving the screen: the sound fades.
  useEffect(
    () => () => {
      stopFadeIn(fadeInRef);
      const track = trackRef.current;
      if (track) {
        const fade = setInterval(() => {
          track.volume = Math.max(0, track.volume - 0.03);
          if (track.volume <= 0) {
            clearInterval(fade);
            track.pause();
            track.release();
          }
        }, 50);
      }
    },
    [],
  );

  const sound = useMemo(
    () => ({
      // the practice's end: down by 0.15 a second, then paused and rewound
      fadeAtEnd(dt) {
        const track = trackRef.current;
        if (!track || track.muted || track.volume <= 0) return;
        track.volume = Math.max(0, track.volume - 0.15 * dt);
        if (track.volume <= 0) {
          track.pause();
          track.rewind();
        }
      },
      followPause(paused) {
        const track = trackRef.current;
        if (!track) return;
        if (paused) track.pause();
        else if (!track.muted) track.play();
      },
      toggleMute() {
        const track = trackRef.current;
        if (!track) return;
        track.muted = !track.muted;
        setMuted(track.muted);
        const st = stateRef.current;
        // A track paused while muted comes back with the sound.
        if (!track.muted && track.paused && !st.paused && !st.done && !closedRef.current) track.play();
      },
      // A hidden panel is silent: the track is let go (its decoded sound and
      // its bytes) and none starts while hidden.
      silence() {
        silencedRef.current = true;
        stopFadeIn(fadeInRef);
        if (trackRef.current) trackRef.current.release();
      },
      // Fades out the track playing now; returns it.
      fadeForClose() {
        const track = trackRef.current;
        if (track) fadeOutForClose(track, fadeInRef);
        return track;
      },
      // Fades out a track that started after `before` was faded.
      fadeForCloseAfter(before) {
        if (trackRef.current && trackRef.current !== before) fadeOutForClose(trackRef.current, fadeInRef);
      },
    }),
    [stateRef, closedRef],
  );
  return [sound, muted];
}
