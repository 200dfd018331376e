import { invoke } from '../shell/bridge.js';

// The phone companion's calls to the native side; its readings and the
// changes of its state, which the after-practice screens follow too, are in
// shell/native.js.

export const companionStatus = () => invoke('companion_status');
export const requestPairing = () => invoke('companion_start_pairing');
export const cancelPairing = () => invoke('companion_cancel_pairing');
export const unpairPhone = (clientId) => invoke('companion_unpair', { clientId });
