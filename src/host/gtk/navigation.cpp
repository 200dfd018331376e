/*
 * Keeps each web view on the application's own pages. The policy handler lets a navigation through
 * only to the application scheme or about:blank and refuses everything else. A link the user
 * followed goes to open_outside, which opens it through the application's URL opener when the
 * access table allows.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "host/page/access.h"
#include "host/page/asset_serving.h"
#include "host/gtk/backend_parts.h"
#include "platform/url_opener.h"
#include "util/threads.h"

namespace velmoa::host::gtk {

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  // The scheme name must be followed by "://", so the scheme alone does not match.
  std::string prefix = std::string(assets::kScheme) + "://";
  return u.starts_with(prefix);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Other decisions get FALSE so that WebKit applies its default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* page = static_cast<GtkBackend::Page*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  // A new-window request is never let through, even for an app address: it falls to the refusal
  // below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || address == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Any other origin is refused, and so is a frame's inline document. A link
  // the user followed goes to the URL opener under its rules; a form's target
  // never does.
  webkit_policy_decision_ignore(decision);
  WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  bool form = kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if (webkit_navigation_action_is_user_gesture(action) && !form) page->backend->open_outside(address);
  return TRUE;
}

void GtkBackend::open_outside(const std::string& address) {
  VELMOA_MAIN_THREAD_ONLY();
  auto app = s_->app_handle();
  // When the application is gone or the access rule refuses the address, nothing opens, and the
  // opener's result is dropped.
  if (!app || !access::url_allowed(access::application_table().opener, address)) return;
  if (const auto& opener = app->url_opener()) (void)opener->open(address);
}

}  // namespace velmoa::host::gtk
