/*
 * Holds the built-in command grants and the URL opener's scope, and decides calls against them
 * with a glob matcher. allows() checks the deny list first, then the command's grants in order,
 * and accepts at the first grant whose local-page flag, window patterns and web view patterns all
 * fit. url_allowed() needs an allow match and no deny match.
 */
#include "host/page/access.h"

#include <algorithm>

namespace velmoa::host::access {

const Table& application_table() {
  static const Table table = [] {
    Table t;
    // Every grant here needs window "main" and a local page; its empty webviews list leaves the
    // decision to the window patterns.
    const Grant main_window{{"main"}, {}, true};
    for (const char* key : {"app:version", "event:listen", "event:unlisten", "opener:open_url"})
      t.allowed[key] = {main_window};
    t.opener.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return t;
  }();
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a '*', the star absorbs one more text character and matching resumes
      // just after it; e.g. "a*c" against "abxc" retries at 'x', then at 'c', where the pattern
      // lines up.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {
bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}
}  // namespace

bool allows(const Table& table, std::string_view key, std::string_view window, std::string_view webview,
            bool local_page) {
  // A denied key loses even when a grant for it exists.
  if (std::find(table.denied.begin(), table.denied.end(), key) != table.denied.end()) return false;
  auto it = table.allowed.find(key);
  if (it == table.allowed.end()) return false;
  for (const Grant& g : it->second) {
    if (g.local_pages_only && !local_page) continue;
    if (!any_match(g.windows, window)) continue;
    // An empty webviews list skips this check, so the window patterns alone decide.
    if (!g.webviews.empty() && !any_match(g.webviews, webview)) continue;
    return true;
  }
  return false;
}

bool url_allowed(const UrlScope& scope, std::string_view address) {
  return any_match(scope.allow, address) && !any_match(scope.deny, address);
}

}  // namespace velmoa::host::access
