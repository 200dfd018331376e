// The weekly stress check-in: its questions, answers and result bands. The
// total itself is computed on the native side.

export const PSS4_PREFIX = 'In the last week,';

export const PSS4_QUESTIONS = [
  'How often have you felt unable to control the important things in your life?',
  'How often have you felt confident about your ability to handle your personal problems?',
  'How often have you felt that things were going your way?',
  'How often have you felt difficulties were piling up so high that you could not overcome them?',
];

// Sent as their index.
export const PSS4_OPTIONS = ['Never', 'Almost never', 'Sometimes', 'Fairly often', 'Very often'];

const BANDS = [
  { upTo: 4, label: 'Calm', message: "You're carrying this lightly right now.", hue: 250 },
  { upTo: 8, label: 'Normal', message: 'A typical week.', hue: 265 },
  { upTo: 12, label: 'Dense', message: 'More weight than usual.', hue: 335 },
  { upTo: Infinity, label: 'Heavy', message: 'A lot is sitting on you right now.', hue: 20 },
];

// The band of a total (0-16): label, message, hue and its colour.
export function pss4Band(total) {
  const { label, message, hue } = BANDS.find((b) => total <= b.upTo) || BANDS[0];
  return { label, message, hue, colour: `hsla(${hue}, 60%, 70%, 1)` };
}
