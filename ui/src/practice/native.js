import { invoke } from '../shell/bridge.js';

// The practice's calls to the native side.

export { hidePanel } from '../shell/native.js';

// While a practice runs the panel stays up when it loses the focus.
export const setSessionActive = (active) => invoke('set_session_active', { active });

// One practice's record: { sessionId, startedAt, techniqueName, techniqueKind,
// intendedDurationSec, actualDurationSec, completed }.
export const recordSession = (record) => invoke('record_session', record);

// The event log's entry for a practice recorded as completed (completion.js
// sends it).
export const logSessionCompleted = () => invoke('log_event', { eventType: 'session_completed', meta: {} });
