#pragma once
// The host's built-in commands as the page reaches them through the bridge:
// the application version, listening to events and the URL opener. Every call
// is checked against the page's access rules (host/page/access.h) first.
//
// Names: "app:version" -> the package version text;
//        "event:listen" {event, handler} -> the listener's id (a number);
//        "event:unlisten" {event, eventId} -> null;
//        "opener:open_url" {url} -> null, or "Not allowed to open url " + url.
// A known built-in that the rules refuse answers
// "Command " + key + " not allowed by ACL".
#include <string_view>

#include "host/app.h"

namespace velmoa::host::builtins {

// Whether the name is one of the host's built-in commands (granted or not).
bool is_known(std::string_view name);

// The handler the host installs: true when it answered the call.
App::BuiltinHandler handler();

}  // namespace velmoa::host::builtins
