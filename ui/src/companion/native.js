import { invoke, listenWhileMounted } from '../shell/bridge.js';

// The phone companion's calls to the native side.

export const companionStatus = () => invoke('companion_status');
export const hrvHistory = () => invoke('companion_hrv_history');
export const requestPairing = () => invoke('companion_start_pairing');
export const cancelPairing = () => invoke('companion_cancel_pairing');
export const unpairPhone = (clientId) => invoke('companion_unpair', { clientId });

// Every change of the companion's state (paired phones, pairing, readings);
// the handler gets the host's event, whose payload is the new status.
export const whenCompanionChanges = (handler) => listenWhileMounted('companion://state', handler);
