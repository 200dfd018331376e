/*
 * Asks whether the sound server's default source is running, over one short PulseAudio connection
 * that runs on a private main loop. The context's state callback waits for the ready state, then
 * asks for the server info. Its callback takes the default source's name and asks for that
 * source's info, and that callback sets `running` and marks the query Done. The loop below turns
 * until the query is Done or Failed or the deadline passes. Any failure is printed once per object
 * through `reported_`.
 */
#include "platform/linux/pulse_microphone.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdio>

namespace velmoa::platform::linux_impl {
namespace {

// The deadline covers the whole query, connecting included; when it runs out the query counts as
// failed.
constexpr auto kDeadline = std::chrono::seconds(5);

struct Query {
  // The steps advance from Connecting to ServerInfo to SourceInfo to Done, and any of them can
  // become Failed; the wait loop stops only on Done or Failed.
  enum class Step { Connecting, ServerInfo, SourceInfo, Done, Failed };
  Step step = Step::Connecting;
  std::string default_source;
  bool running = false;
  std::string error;
};

}  // namespace

bool PulseMicrophone::in_use() {
  pa_mainloop* ml = pa_mainloop_new();
  if (!ml) return false;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "Velmoa");
  Query q;
  bool ok = false;
  if (ctx) {
    pa_context_set_state_callback(
        ctx,
        [](pa_context* c, void* data) {
          auto* q = static_cast<Query*>(data);
          pa_context_state_t st = pa_context_get_state(c);
          if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            // A connection that fails or ends after the answer is complete leaves Done in place,
            // so the result still counts.
            if (q->step != Query::Step::Done) {
              q->error = pa_strerror(pa_context_errno(c));
              q->step = Query::Step::Failed;
            }
          } else if (st == PA_CONTEXT_READY && q->step == Query::Step::Connecting) {
            q->step = Query::Step::ServerInfo;
            pa_operation* op = pa_context_get_server_info(
                c,
                [](pa_context* c, const pa_server_info* info, void* data) {
                  auto* q = static_cast<Query*>(data);
                  if (!info || !info->default_source_name) {
                    q->step = Query::Step::Done;  // no default source: nobody records from it
                    return;
                  }
                  q->default_source = info->default_source_name;
                  q->step = Query::Step::SourceInfo;
                  pa_operation* op = pa_context_get_source_info_by_name(
                      c, q->default_source.c_str(),
                      [](pa_context*, const pa_source_info* info, int eol, void* data) {
                        auto* q = static_cast<Query*>(data);
                        // A monitor source has a sink index and never counts; on the final call
                        // `info` is null and `eol` is set.
                        if (info && info->monitor_of_sink == PA_INVALID_INDEX && info->state == PA_SOURCE_RUNNING)
                          q->running = true;
                        if (eol) q->step = Query::Step::Done;
                      },
                      q);
                  // If the request could not be sent, the query ends as Done with `running` still
                  // false.
                  if (op) pa_operation_unref(op);
                  else q->step = Query::Step::Done;
                },
                q);
            if (op) pa_operation_unref(op);
          }
        },
        &q);
    // PA_CONTEXT_NOAUTOSPAWN: with no server running, the connection fails instead of starting
    // one.
    if (pa_context_connect(ctx, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      q.error = pa_strerror(pa_context_errno(ctx));
      q.step = Query::Step::Failed;
    }
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (q.step != Query::Step::Done && q.step != Query::Step::Failed) {
      // The time left becomes the poll timeout in microseconds; for example, 1.2 s left gives
      // 1200000.
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        q.error = "the sound server did not answer";
        q.step = Query::Step::Failed;
        break;
      }
      if (pa_mainloop_prepare(ml, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(ml) < 0 ||
          pa_mainloop_dispatch(ml) < 0) {
        q.error = "the sound server's connection failed";
        q.step = Query::Step::Failed;
        break;
      }
    }
    ok = q.step == Query::Step::Done;
    // The callback is cleared before disconnecting, so the state changes caused by teardown never
    // touch `q`.
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
  }
  pa_mainloop_free(ml);
  // Only the first failure is printed; later failures still return false, but silently.
  if (!ok && !reported_) {
    reported_ = true;
    std::fprintf(stderr, "microphone state unavailable: %s\n", q.error.empty() ? "no sound server" : q.error.c_str());
  }
  // True only when the query finished and a non-monitor default source was running.
  return ok && q.running;
}

}  // namespace velmoa::platform::linux_impl
