import { describe, expect, it } from 'vitest';
import { completionLog } from '../../src/practice/completion.js';

// Runs the steps against a log whose entry is answered (or refused) at once;
// returns how many entries were sent and whether every `done` resolved.
async function run(steps, answer = () => Promise.resolve(null)) {
  let sent = 0;
  const log = completionLog(() => {
    sent += 1;
    return answer();
  });
  const waits = [];
  for (const step of steps) {
    const r = log[step]();
    if (step === 'done') waits.push(r);
  }
  await Promise.all(waits);
  return sent;
}

describe('the "session_completed" of one practice screen', () => {
  it.each([
    ['the done period runs out', ['recorded', 'done'], 1],
    ['the screen goes after the done period', ['recorded', 'done', 'leave'], 1],
    ['the screen goes during the done period', ['recorded', 'leave'], 1],
    ['the screen goes twice', ['recorded', 'leave', 'leave'], 1],
    ['the done period runs out after a leave', ['recorded', 'leave', 'done'], 1],
    ['the screen goes before the practice was recorded as completed', ['leave'], 0],
    ['the screen goes before, then it is recorded', ['leave', 'recorded', 'leave'], 1],
  ])('is sent once at most: %s', async (_, steps, want) => {
    expect(await run(steps)).toBe(want);
  });

  it('is sent at the moment of the call, and a refused entry is not sent again', async () => {
    let sent = 0;
    const log = completionLog(() => {
      sent += 1;
      return Promise.reject(new Error('log is full'));
    });
    log.recorded();
    log.leave();
    expect(sent).toBe(1);
    await expect(log.done()).resolves.toBeUndefined();
    expect(sent).toBe(1);
  });
});
