import { logSessionCompleted } from './native.js';

const ignore = () => {};

// The event log's "session_completed" of one practice screen, the one place
// that sends it: when the done period has run out (`done`), or earlier when
// the screen ends (`leave`) after its practice was recorded as completed.
// It is sent at most once, at the moment of the call; `done` resolves when
// it has been answered, a refusal included.
export function completionLog(send = logSessionCompleted) {
  let recorded = false;
  let sent = null;
  const once = () => {
    if (sent === null) sent = send().then(ignore, ignore);
    return sent;
  };
  return {
    recorded() {
      recorded = true;
    },
    // whether it has been sent already
    sent() {
      return sent !== null;
    },
    done: once,
    leave() {
      if (recorded) once();
    },
  };
}
