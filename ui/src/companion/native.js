import { invoke, listenWhileMounted } from '../shell/bridge.js';

// The phone companion's calls to the native side.

export const companionStatus = () => invoke('companion_status');
export const hrvHistory = () => invoke('companion_hrv_history');
export const requestPairing = () => invoke('companion_start_pairing');
export const cancelPairing = () => invoke('companion_cancel_pairing');
export const unpairPhone = (clientId) => invoke('companion_unpair', { clientId });

// Every change of the companion's state (paired phones, pairing, readings);
// the handler gets the host's event, whose payload is the new status. The
// page holds one listener on the host for all its followers: registered with
// the first, dropped with the last; each event reaches every follower with
// the same event object. Returns the follower's cleanup for an effect.
const followers = new Set();
let stopListening = null;

export function whenCompanionChanges(handler) {
  const follower = { handler };
  followers.add(follower);
  if (!stopListening) {
    stopListening = listenWhileMounted('companion://state', (e) => {
      for (const f of [...followers]) if (followers.has(f)) f.handler(e);
    });
  }
  return () => {
    if (!followers.delete(follower) || followers.size > 0 || !stopListening) return;
    const stop = stopListening;
    stopListening = null;
    stop();
  };
}
