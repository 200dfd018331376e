#pragma once
// Keeps the application current: checks for a newer release, offers it in a
// notification and, when the user accepts, installs it and relaunches.
#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "host/app.h"
#include "platform/http.h"
#include "platform/notifications.h"
#include "platform/null/notifier.h"
#include "updater/client.h"

namespace velmoa::updater {

// What the updater is handed at start: the notifier for its prompt and its
// reports (the null one shows nothing, and an offer is dropped), the HTTP
// client (null: a check fails to start) and the installation it replaces.
struct Facilities {
  std::shared_ptr<platform::Notifier> notifier = std::make_shared<platform::null::NullNotifier>();
  std::shared_ptr<platform::HttpClient> http;
  Installation installation;
};

// Asks the update client for a newer release. Only a manual check (the menu
// item) tells the user that there is none or that the check failed; a found
// release is offered whatever the origin.
asio::awaitable<void> check(host::App app, Facilities with, bool manual);

// Starts the update prompt thread for the offer and returns at once.
void prompt_user(host::App app, Facilities with, UpdateOffer offer);

// Downloads, verifies and installs the offer, then relaunches; returns only
// on failure (after telling the user).
asio::awaitable<void> install(host::App app, Facilities with, UpdateOffer offer);

// A notification without buttons; its answer is ignored.
void show_simple(const Facilities& with, const std::string& title, const std::string& message);

// The prompt's message: the notes unchanged when they hold anything but
// white space, else "A new version of Velmoa is available.".
std::string prompt_message(const std::optional<std::string>& notes);

// The automatic update check: a timer on the runtime that starts a check that
// is not manual as a task there once `delay` has passed.
void start_auto_check(host::App app, Facilities with, std::chrono::milliseconds delay = std::chrono::seconds(5));

}  // namespace velmoa::updater
