// The practice content of the page: the fourteen practices and the ambient
// tracks, with the small rules around them. Every rule takes the count of
// completed practices that the native practice log reports.
import { TIERS, tierFor, tierIndex } from '../shell/tiers.js';

const phase = (type, label, duration) => ({ type, label, duration });
const prompt = (text, duration) => ({ text, duration });
const visual = (inhale, hold, exhale, motion, brightnessBoost) => {
  const v = { colors: { inhale, hold, exhale }, motion };
  if (brightnessBoost !== undefined) v.brightnessBoost = brightnessBoost;
  return v;
};

export const BREATHING_PRACTICES = [
  {
    kind: 'breathing',
    name: 'Box Breath',
    subtitle: 'calms under pressure · 65s',
    unlockTier: 'spark',
    instructions: 'In 4, hold 4, out 4, hold 4. Steady rhythm.',
    phases: [phase('inhale', 'inhale', 4), phase('hold', 'hold', 4), phase('exhale', 'exhale', 4), phase('hold', 'hold', 4)],
    rounds: 4,
    visual: visual([230, 28, 12], [250, 18, 11], [210, 22, 11], 'converge'),
  },
  {
    kind: 'breathing',
    name: 'Ocean Breath',
    subtitle: 'slows heart rate · 60s',
    unlockTier: 'radiance',
    instructions: "Soft 'haaa' sound at the back of your throat. Breathe through nose.",
    phases: [phase('inhale', 'inhale through nose', 4), phase('exhale', 'exhale slowly', 6)],
    rounds: 6,
    visual: visual([185, 30, 12], [190, 20, 11], [175, 25, 11], 'wave'),
  },
  {
    kind: 'breathing',
    name: 'Cooling Breath',
    subtitle: 'lowers body heat · 60s',
    unlockTier: 'glow',
    instructions: 'Curl your tongue. Inhale through it, exhale through nose.',
    phases: [phase('inhale', 'inhale through mouth', 4), phase('hold', 'hold', 2), phase('exhale', 'exhale through nose', 6)],
    rounds: 5,
    visual: visual([200, 35, 13], [210, 20, 11], [195, 30, 10], 'snowfall', 0.15),
  },
  {
    kind: 'breathing',
    name: 'Alternate Nostril',
    subtitle: 'reset between tasks · 75s',
    unlockTier: 'radiance',
    instructions: 'Inhale left, exhale right. Then inhale right, exhale left.',
    phases: [
      phase('inhale', 'inhale left', 4), phase('hold', 'hold', 4), phase('exhale', 'exhale right', 4),
      phase('inhale', 'inhale right', 4), phase('hold', 'hold', 4), phase('exhale', 'exhale left', 4),
    ],
    rounds: 3,
    visual: visual([270, 25, 12], [45, 20, 11], [280, 20, 11], 'alternate'),
  },
  {
    kind: 'breathing',
    name: 'Left Nostril',
    subtitle: 'switches into rest · 60s',
    unlockTier: 'shine',
    instructions: 'Press right nostril closed. Breathe in and out through the left.',
    phases: [phase('inhale', 'inhale left', 4), phase('hold', 'hold', 2), phase('exhale', 'exhale right', 6)],
    rounds: 5,
    visual: visual([220, 18, 13], [230, 12, 11], [215, 15, 10], 'lunar', 0.1),
  },
  {
    kind: 'breathing',
    name: 'Belly Breath',
    subtitle: 'eases the body · 60s',
    unlockTier: 'spark',
    instructions: 'Let your belly rise on the in-breath, soften on the out.',
    phases: [phase('inhale', 'breathe into belly', 4), phase('exhale', 'release slowly', 6)],
    rounds: 6,
    visual: visual([90, 22, 12], [60, 18, 11], [35, 25, 11], 'belly'),
  },
  {
    kind: 'breathing',
    name: 'Wind Down',
    subtitle: 'deep relaxation · 75s',
    unlockTier: 'spark',
    instructions: 'Inhale 4, hold 7, exhale 8. The long exhale is the key.',
    phases: [phase('inhale', 'inhale', 4), phase('hold', 'hold', 7), phase('exhale', 'exhale', 8)],
    rounds: 4,
    visual: visual([260, 22, 12], [250, 18, 10], [245, 15, 9], 'sedation'),
  },
];

export const MINDFULNESS_PRACTICES = [
  {
    kind: 'mindfulness',
    name: 'Be Kind to Yourself',
    subtitle: 'softens self-criticism · 25s',
    unlockTier: 'spark',
    instructions: 'Read each phrase slowly. Let it land.',
    prompts: [
      prompt('this is a moment of difficulty', 8),
      prompt('difficulty is part of being human', 8),
      prompt('may I be kind to myself right now', 8),
    ],
    visual: visual([25, 28, 12], [30, 22, 11], [20, 25, 11], 'warm-pulse'),
  },
  {
    kind: 'mindfulness',
    name: 'Let It Drift',
    subtitle: 'loosens stuck thoughts · 35s',
    unlockTier: 'shine',
    instructions: 'Notice a thought. Place it on a leaf. Watch it float away.',
    prompts: [
      prompt("notice what's on your mind", 6),
      prompt('place the thought on a leaf', 7),
      prompt('watch it float gently downstream', 8),
      prompt('let the stream carry it away', 7),
      prompt('the stream flows on', 5),
    ],
    visual: visual([140, 22, 12], [150, 18, 11], [130, 20, 10], 'river'),
  },
  {
    kind: 'mindfulness',
    name: 'Bring Someone to Mind',
    subtitle: 'warms the mood · 25s',
    unlockTier: 'spark',
    instructions: 'Picture one person who matters. Feel the warmth.',
    prompts: [prompt('think of one person', 8), prompt('feel that warmth', 8), prompt('let it settle', 8)],
    visual: visual([35, 30, 13], [40, 25, 12], [30, 28, 11], 'warm-pulse', 0.1),
  },
  {
    kind: 'mindfulness',
    name: 'Hold Yourself',
    subtitle: 'signals safety · 30s',
    unlockTier: 'spark',
    instructions: 'Wrap your arms around yourself. Hold gently.',
    prompts: [
      prompt('wrap your arms around yourself', 6),
      prompt('hold gently', 8),
      prompt('feel the warmth of your own care', 8),
      prompt('you are held', 6),
    ],
    visual: visual([20, 30, 13], [25, 25, 12], [15, 28, 11], 'converge'),
  },
  {
    kind: 'mindfulness',
    name: 'Kind Words',
    subtitle: 'quiets the inner critic · 30s',
    unlockTier: 'spark',
    instructions: 'Read each line silently. Repeat it to yourself.',
    prompts: [
      prompt('I am enough', 7),
      prompt('I am doing my best', 7),
      prompt('I deserve kindness', 7),
      prompt('I am exactly where I need to be', 7),
    ],
    visual: visual([45, 25, 12], [50, 20, 11], [40, 22, 11], 'ambient', 0.05),
  },
  {
    kind: 'mindfulness',
    name: 'Five Senses',
    subtitle: 'grounds you in the body · 35s',
    unlockTier: 'spark',
    instructions: 'Notice 5 you see, 4 you touch, 3 you hear, 2 you smell, 1 you taste.',
    prompts: [
      prompt('5 things you can see', 7),
      prompt('4 things you can touch', 7),
      prompt('3 things you can hear', 7),
      prompt('2 things you can smell', 6),
      prompt('1 thing you can taste', 6),
    ],
    visual: visual([160, 20, 12], [120, 18, 11], [80, 22, 11], 'sensory'),
  },
  {
    kind: 'mindfulness',
    name: 'Soft Gaze',
    subtitle: 'relaxes tired eyes · 35s',
    unlockTier: 'brilliance',
    instructions: 'Soften your eyes on the centre point. Let everything else blur.',
    prompts: [
      prompt('soften your gaze', 5),
      prompt('rest your eyes on the centre', 10),
      prompt('let everything else blur', 10),
      prompt('just seeing', 8),
    ],
    visual: visual([270, 18, 12], [265, 15, 11], [275, 12, 10], 'orbit'),
  },
];

export const ALL_PRACTICES = [...BREATHING_PRACTICES, ...MINDFULNESS_PRACTICES];

export const AMBIENT_TRACKS = ['/audio/serene.mp3', '/audio/ocean.mp3', '/audio/forest.wav'];

export function isLocked(practice, count) {
  return tierIndex(practice.unlockTier) > tierIndex(tierFor(count).id);
}

export function unlockedPractices(count) {
  const reached = tierIndex(tierFor(count).id);
  return ALL_PRACTICES.filter((p) => {
    const i = tierIndex(p.unlockTier);
    return i >= 0 && i <= reached;
  });
}

export function practiceDurationSec(practice) {
  if (practice.kind === 'breathing') {
    return practice.phases.reduce((s, ph) => s + ph.duration, 0) * practice.rounds;
  }
  return practice.prompts.reduce((s, pr) => s + pr.duration, 0);
}

export const findPractice = (name) => ALL_PRACTICES.find((p) => p.name === name);

export function pickPractice(count, random = Math.random) {
  if (count === 0) return findPractice('Box Breath');
  const open = unlockedPractices(count);
  return open[Math.floor(random() * open.length)];
}

// The practice a new practice screen starts with.
export function startPractice(count, isFirstOpenToday, random = Math.random) {
  if (isFirstOpenToday) return findPractice('Box Breath');
  return pickPractice(count, random);
}

// The tooltip of a locked row in the picker.
export function lockedText(practice, count) {
  const tier = TIERS[tierIndex(practice.unlockTier)];
  const missing = Math.max(1, tier.threshold - count);
  return `Opens after ${missing} more ${missing === 1 ? 'practice' : 'practices'} · ${tier.name}`;
}
