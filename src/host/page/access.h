#pragma once
// The page's access rules for the host's built-in commands. The application's
// own commands are outside these rules: the host hands them to the
// application's command handler unchecked.
//
// A built-in command is named "<area>:<command>" (for example "app:version");
// that name is its key in the table.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmoa::host::access {

struct Grant {
  std::vector<std::string> windows;   // glob patterns on the calling window's label
  std::vector<std::string> webviews;  // glob patterns on the web view's label; empty: windows decide
  bool local_pages_only = true;       // only pages served from the application's asset table
};

// An allow and a deny list of address patterns (the URL opener's scope).
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Table {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::vector<std::string> denied;
  UrlScope opener;
};

// The application's table: window "main", local pages, the application
// version, listening to events and opening addresses of the four kinds
// "mailto:*", "tel:*", "http://*" and "https://*". Nothing that changes a
// window, and nothing of notifications, the global shortcut or the panel.
const Table& application_table();

// '*' matches any run of characters ('/' included), '?' any one character;
// everything else matches itself, case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the table lets this caller run the built-in command `key`.
bool allows(const Table& table, std::string_view key, std::string_view window, std::string_view webview,
            bool local_page);

// Whether the address matches an allow pattern and no deny pattern.
bool url_allowed(const UrlScope& scope, std::string_view address);

}  // namespace velmoa::host::access
