#include "situational/collectors.h"

#include <cmath>
#include <limits>

#include "situational/score.h"
#include "util/utf8.h"

namespace velmoa::situational::collectors {
namespace {

using namespace std::chrono_literals;
using score::whole_seconds_since;

std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t whole_idle_seconds(double s) {
  if (!(s > 0)) return 0;  // negative or not a number
  if (s >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(s);
}

// The loops' one skeleton: waits the period on the clock, then takes the
// sample; forever.
template <class Sample>
asio::awaitable<void> every(platform::Clock& clock, std::chrono::seconds period, Sample sample) {
  for (;;) {
    co_await host::wait_for(clock, period);
    sample();
  }
}

}  // namespace

ActivityReading activity_step(ActivityMemory& m, Instant now, std::optional<double> idle_seconds) {
  std::uint64_t minutes = 0;
  if (idle_seconds && whole_idle_seconds(*idle_seconds) <= 299) {
    if (m.was_idle) m.run_start = now;
    minutes = whole_seconds_since(m.run_start, now) / 60;
    m.was_idle = false;
  } else {
    m.was_idle = true;
  }
  return ActivityReading{m.run_start, minutes};
}

MeetingChange meeting_step(MeetingMemory& m, Instant now, bool mic) {
  MeetingChange change;
  if (!m.in_meeting) {
    m.positive_run = mic ? add_sat(m.positive_run, 1u) : 0;
    if (m.positive_run >= 2) {
      change.kind = MeetingChange::Kind::Started;
      change.back_to_back = m.last_end && whole_seconds_since(*m.last_end, now) < 600;
      m.in_meeting = true;
      m.start = now;
      m.negative_run = 0;
    }
  } else {
    m.negative_run = mic ? 0 : add_sat(m.negative_run, 1u);
    if (m.negative_run >= 2) {
      change.kind = MeetingChange::Kind::Ended;
      m.last_end = now;
      change.minutes = m.start ? whole_seconds_since(*m.start, now) / 60 : 0;
      m.in_meeting = false;
      m.positive_run = 0;
      m.start.reset();
    }
  }
  return change;
}

void apply(SituationalState& s, const MeetingChange& c) {
  switch (c.kind) {
    case MeetingChange::Kind::None:
      break;
    case MeetingChange::Kind::Started:
      s.in_meeting = true;
      s.back_to_back_meetings = c.back_to_back ? add_sat(s.back_to_back_meetings, 1u) : 0;
      break;
    case MeetingChange::Kind::Ended:
      s.cumulative_meeting_min_today = add_sat(s.cumulative_meeting_min_today, c.minutes);
      s.in_meeting = false;
      break;
  }
}

AppReading app_step(AppMemory& m, Instant now, std::optional<std::string> id) {
  while (!m.switches.empty() && whole_seconds_since(m.switches.front(), now) >= 1801) m.switches.pop_front();
  if (id) {
    if (!m.last_app) {
      m.last_app = *id;
      m.frontmost_since = now;
    } else if (*m.last_app != *id) {
      m.switches.push_back(now);
      m.last_app = *id;
      m.frontmost_since = now;
    }
  }
  AppReading r;
  r.current_app = std::move(id);
  r.switches = static_cast<std::uint32_t>(m.switches.size());
  r.minutes = m.last_app ? whole_seconds_since(m.frontmost_since, now) / 60 : 0;
  return r;
}

std::optional<std::string> frontmost_app_id(platform::FrontmostApp& source) {
  auto raw = source.identifier();
  if (!raw) return std::nullopt;
  return util::utf8::lossy(*raw);
}

std::uint32_t input_step(InputMemory& m, std::optional<std::uint32_t> counter) {
  if (!counter || !m.base) {
    m.base = counter;
    return 0;
  }
  std::uint32_t diff = *counter - *m.base;  // wraps
  m.base = counter;
  return diff;
}

bool is_after_hours(const platform::LocalTime& t) {
  return t.hour < 9 || t.hour >= 18 || t.weekday == std::chrono::Saturday || t.weekday == std::chrono::Sunday;
}

void score_tick(SituationalState& s, const platform::LocalTime& local, Instant now, Instant interval_now) {
  if (local.date != s.today) {
    s.cumulative_meeting_min_today = 0;
    s.back_to_back_meetings = 0;
    s.today = local.date;
  }
  s.after_hours = is_after_hours(local);
  score::recompute(s, now, interval_now);
}

asio::awaitable<void> idle_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src) {
  ActivityMemory m{src.clock->monotonic(), false};
  co_await every(*src.clock, 30s, [&] {
    std::optional<double> idle = src.input->seconds_since_last_input();
    ActivityReading r = activity_step(m, src.clock->monotonic(), idle);
    handle->with([&](SituationalState& s) {
      s.continuous_start = r.continuous_start;
      s.continuous_screen_min = r.minutes;
    });
  });
}

asio::awaitable<void> meeting_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src) {
  MeetingMemory m;
  co_await every(*src.clock, 15s, [&] {
    bool mic = src.microphone->in_use();
    MeetingChange c = meeting_step(m, src.clock->monotonic(), mic);
    if (c.kind != MeetingChange::Kind::None) handle->with([&](SituationalState& s) { apply(s, c); });
  });
}

asio::awaitable<void> app_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src) {
  AppMemory m;
  m.frontmost_since = src.clock->monotonic();
  co_await every(*src.clock, 30s, [&] {
    Instant now = src.clock->monotonic();
    AppReading r = app_step(m, now, frontmost_app_id(*src.frontmost));
    handle->with([&](SituationalState& s) {
      s.current_app = std::move(r.current_app);
      s.app_switches_30min = r.switches;
      s.minutes_in_current_app = r.minutes;
    });
  });
}

asio::awaitable<void> input_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src) {
  InputMemory m;
  co_await every(*src.clock, 60s, [&] {
    std::uint32_t keys = input_step(m, src.input->key_down_count());
    handle->with([&](SituationalState& s) { s.keys_per_min = keys; });
  });
}

asio::awaitable<void> score_loop(std::shared_ptr<SituationalStateHandle> handle, Sources src) {
  co_await every(*src.clock, 60s, [&] {
    platform::LocalTime local = src.clock->local();
    handle->with([&](SituationalState& s) {
      Instant now = src.clock->monotonic();
      score_tick(s, local, now, src.clock->monotonic());
    });
  });
}

void start_all(host::Runtime& runtime, std::shared_ptr<SituationalStateHandle> handle, Sources src) {
  if (!handle) return;
  handle->with([&](SituationalState& s) {
    Instant now = src.clock->monotonic();
    score::recompute(s, now, src.clock->monotonic());
  });
  runtime.spawn([handle, src] { return idle_loop(handle, src); });
  runtime.spawn([handle, src] { return meeting_loop(handle, src); });
  runtime.spawn([handle, src] { return app_loop(handle, src); });
  runtime.spawn([handle, src] { return input_loop(handle, src); });
  runtime.spawn([handle, src] { return score_loop(handle, src); });
}

}  // namespace velmoa::situational::collectors
