/*
 * Claims the application id through GApplication registration and picks the role from the outcome.
 * A failed registration runs alone; a local one becomes the first instance and forwards each later
 * activation to the reopen callback; a remote one activates the running instance and flushes the
 * bus.
 */
#include "host/gtk/single_instance.h"

#include <gio/gio.h>

namespace velmoa::host::gtk {

SingleInstance::SingleInstance(const std::string& id) {
  app_ = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    g_clear_error(&error);
    role_ = Role::Alone;
    return;
  }
  if (!g_application_get_is_remote(app_)) {
    role_ = Role::First;
    // The unary plus turns the captureless lambda into a plain function pointer, as G_CALLBACK
    // needs.
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       auto* me = static_cast<SingleInstance*>(self);
                       // An activation that comes before on_reopen is set is ignored.
                       if (me->on_reopen_) me->on_reopen_();
                     }),
                     this);
    return;
  }
  // Another instance runs: ask it to reopen, and make sure the call has left
  // before this process ends.
  role_ = Role::HandedOver;
  g_application_activate(app_);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

SingleInstance::~SingleInstance() {
  if (app_) {
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
}

void SingleInstance::on_reopen(std::function<void()> fn) { on_reopen_ = std::move(fn); }

}  // namespace velmoa::host::gtk
