import { invoke } from '../shell/bridge.js';

// The check-in's calls to the native side: it scores, logs and dates them.

// The four answers' indexes; answers with the total.
export const submitPss4 = (answers) => invoke('submit_pss4', { answers });
export const dismissPss4 = () => invoke('dismiss_pss4');
