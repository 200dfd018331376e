#pragma once
// What the companion service's own files share: its log line prefix, how a
// peer is named in a log line, and background tasks whose failure is logged.
#include <asio.hpp>
#include <string>

namespace velmoa::companion_sync::service {

// Writes "[companion_sync] " and the line to standard error.
void log(const std::string& line);
// "192.168.1.20:53422"
std::string endpoint_text(const asio::ip::tcp::endpoint& ep);
// Runs the task on the executor; an exception that ends it is logged.
void spawn_logged(asio::any_io_executor ex, asio::awaitable<void> task);

}  // namespace velmoa::companion_sync::service
