// Moments of three practices that between them show every kind of thing the
// canvas draws: [practice, seconds after Begin].
export const DRAWN_MOMENTS = [
  // 0.5 s into the first inhale, with its label and instructions, and its glow
  ['Box Breath', 3.5],
  // a prompt and the instructions wrapped over lines; the centre light
  ['Soft Gaze', 10],
  // the stream and its leaf
  ['Let It Drift', 12],
];
