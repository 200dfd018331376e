import { describe, expect, it } from 'vitest';
import { pss4Band } from '../../src/checkin/pss4.js';

describe('pss4Band', () => {
  it.each([
    [0, 'Calm', "You're carrying this lightly right now.", 250],
    [4, 'Calm', "You're carrying this lightly right now.", 250],
    [5, 'Normal', 'A typical week.', 265],
    [8, 'Normal', 'A typical week.', 265],
    [9, 'Dense', 'More weight than usual.', 335],
    [12, 'Dense', 'More weight than usual.', 335],
    [13, 'Heavy', 'A lot is sitting on you right now.', 20],
    [16, 'Heavy', 'A lot is sitting on you right now.', 20],
  ])('%i is %s', (total, label, message, hue) => {
    expect(pss4Band(total)).toEqual({ label, message, hue, colour: `hsla(${hue}, 60%, 70%, 1)` });
  });
});
