#pragma once
// The page's side of the bridge, injected into every page of the
// application's own scheme before the page's scripts run. It defines
//   window.__VELMOA__.invoke(cmd, args)   -> Promise of the answer; rejects
//                                            with the error text
//   window.__VELMOA__.listen(event, fn)   -> Promise of a function that stops
//                                            listening; fn gets {event, id, payload}
//   window.__VELMOA__.unlisten(event, id) -> Promise
// Calls travel as one JSON text {id, cmd, args} (or {id, cmd, bytes} for a
// byte payload) through the script message handler "velmoa"; the host
// answers with __VELMOA_IPC__.answer(id, ok, value) and delivers events with
// __VELMOA_IPC__.event(name, payload, [[listenerId, handler], ...]).
// A call larger than kMaxMessageBytes is refused before it is sent; a call
// still unanswered after kAnswerWithinMs is rejected.
#include <string_view>

namespace velmoa::host {

inline constexpr std::string_view kBridgeHandlerName = "velmoa";
inline constexpr unsigned kAnswerWithinMs = 60000;
std::string_view bridge_script();

}  // namespace velmoa::host
