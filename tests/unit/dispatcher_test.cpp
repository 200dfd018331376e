/*
 * Tests for command dispatch. Args reads one named JSON argument as the kind a handler asks for,
 * and throws ArgError with exact texts when the value does not fit. CommandTable rows run in one
 * of three ways: on the main thread, as an asio coroutine task, or as file work off the main
 * thread. The runtime orders file work per resource by its read and write sets. Page calls pass
 * through a headless app built with a TestBackend. page_invoke returns a future, and
 * backend->drain() hands the queued calls over to the dispatcher.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "host/runtime.h"
#include "panel/panel_state.h"
#include "support/headless_app.h"
#include "support/page_calls.h"
#include "support/temp_home.h"
#include "util/guarded.h"

namespace velmoa {
namespace {

using panel::TrayRect;
using panel::SessionActive;

using commands::Args;
using commands::ArgError;

// Wraps Args for command "cmd" with the bytes flag off and calls the accessor that kind names on
// key "k". It returns the result as JSON text. The optional kind answers "some <json>" or "none",
// and an ArgError answers "ERR " followed by its text. An unknown kind falls through to "?".
std::string convert(const std::string& kind, const Json& args) {
  Args a(host::App(nullptr), "cmd", args, false);
  try {
    if (kind == "text") return Json(a.text("k")).dump();
    if (kind == "flag") return Json(a.flag("k")).dump();
    if (kind == "count") return Json(a.count("k")).dump();
    if (kind == "real") return Json(a.real("k")).dump();
    if (kind == "list") return Json(a.small_int_list("k")).dump();
    if (kind == "opt") {
      auto v = a.optional_json("k");
      return v ? "some " + v->dump() : "none";
    }
  } catch (const ArgError& e) {
    return "ERR " + e.text;
  }
  return "?";
}

struct Case {
  const char* kind;
  const char* args;
  const char* expected;
};

// The cases fix these rules. Values are never coerced, so integer 1 and string "true" are both
// refused as a flag. count takes whole non-negative integers up to 18446744073709551615. 5.0 and
// 5e0 are floats, both quoted as `5.0`. One past the maximum is parsed as a float and refused.
// real accepts integers and prints 400 as 400.0. Each list element must lie in 0..255. opt treats
// an absent key and null alike.
TEST(ArgumentKinds, AcceptAndRejectExactly) {
  const std::string pre = "ERR invalid args `k` for command `cmd`: ";
  const Case cases[] = {
      {"text", R"({"k":"abc"})", R"("abc")"},
      {"text", R"({"k":null})", "ERR invalid args `k` for command `cmd`: invalid type: null, expected a string"},
      {"text", R"({"k":5})", "ERR invalid args `k` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"text", R"({})", "ERR invalid args `k` for command `cmd`: command cmd missing required key k"},
      {"flag", R"({"k":true})", "true"},
      {"flag", R"({"k":1})", "ERR invalid args `k` for command `cmd`: invalid type: integer `1`, expected a boolean"},
      {"flag", R"({"k":"true"})",
       "ERR invalid args `k` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {"count", R"({"k":0})", "0"},
      {"count", R"({"k":18446744073709551615})", "18446744073709551615"},
      {"count", R"({"k":-1})", "ERR invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {"count", R"({"k":5.0})",
       "ERR invalid args `k` for command `cmd`: invalid type: floating point `5.0`, expected u64"},
      {"count", R"({"k":5e0})",
       "ERR invalid args `k` for command `cmd`: invalid type: floating point `5.0`, expected u64"},
      {"count", R"({"k":18446744073709551616})",
       "ERR invalid args `k` for command `cmd`: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"count", R"({"k":"5"})", "ERR invalid args `k` for command `cmd`: invalid type: string \"5\", expected u64"},
      {"real", R"({"k":400})", "400.0"},
      {"real", R"({"k":-2.5})", "-2.5"},
      {"real", R"({"k":"1"})", "ERR invalid args `k` for command `cmd`: invalid type: string \"1\", expected f64"},
      {"list", R"({"k":[]})", "[]"},
      {"list", R"({"k":[0,255,3]})", "[0,255,3]"},
      {"list", R"({"k":[1,256]})", "ERR invalid args `k` for command `cmd`: invalid value: integer `256`, expected u8"},
      {"list", R"({"k":[-1]})", "ERR invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u8"},
      {"list", R"({"k":[1.0]})",
       "ERR invalid args `k` for command `cmd`: invalid type: floating point `1.0`, expected u8"},
      {"list", R"({"k":"0,1"})",
       "ERR invalid args `k` for command `cmd`: invalid type: string \"0,1\", expected a sequence"},
      {"opt", R"({})", "none"},
      {"opt", R"({"k":null})", "none"},
      {"opt", R"({"k":3})", "some 3"},
      {"opt", R"({"k":{"a":[1]}})", R"(some {"a":[1]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.kind, Json::parse(c.args)), c.expected) << c.kind << " " << c.args;
  }
  (void)pre;
}

// Text is capped at kMaxTextBytes, which is 4096 per the expected texts. A refused value is quoted
// by at most 64 bytes plus an ellipsis. With 63 'y' bytes followed by a two-byte character at
// bytes 64 and 65, that character would be split, so only the 63 bytes are kept. The 65 digits of
// '7' cut to 64. For JSON, {"notes":""} is 12 bytes, so notes of 16384 bytes dump to 16396, over
// the 16384 limit.
TEST(ArgumentKinds, LongValuesAreRefusedAndQuotedByAShortPrefix) {
  const std::string pre = "ERR invalid args `k` for command `cmd`: ";
  const std::string most(commands::kMaxTextBytes, 'a');
  // A character of two bytes across the cut is left out whole.
  const std::string long_flag = std::string(63, 'y') + "\xc3\xa9" + std::string(1000, 'y');
  Json big_meta = Json::object();
  big_meta["notes"] = std::string(commands::kMaxJsonValueBytes, 'n');
  Json nested = Json::array();
  for (int i = 0; i < 2000; ++i) nested.push_back(Json::object({{"n", i}}));
  struct Long {
    const char* kind;
    Json value;
    std::string expected;
  } cases[] = {
      {"text", most, Json(most).dump()},
      {"text", most + "a", pre + "invalid length: a string of 4097 bytes, expected at most 4096"},
      {"text", std::string(1 << 20, 'A'), pre + "invalid length: a string of 1048576 bytes, expected at most 4096"},
      {"flag", long_flag, pre + "invalid type: string \"" + std::string(63, 'y') + "\u2026\", expected a boolean"},
      {"count", std::string(65, '7'), pre + "invalid type: string \"" + std::string(64, '7') + "\u2026\", expected u64"},
      {"opt", Json::object({{"notes", std::string(1000, 'n')}}), "some " + Json::object({{"notes", std::string(1000, 'n')}}).dump()},
      {"opt", big_meta, pre + "invalid length: 16396 bytes of JSON, expected at most 16384"},
      {"opt", nested, pre + "invalid length: " + std::to_string(nested.dump().size()) +
                          " bytes of JSON, expected at most 16384"},
  };
  // Each value is wrapped as {"k": value} before conversion.
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.kind, Json{{"k", c.value}}), c.expected) << c.kind << " " << c.value.dump().substr(0, 80);
  }
}

TEST(ArgumentKinds, BytesPayloadIsRejectedForEveryKind) {
  for (const char* kind : {"text", "flag", "count", "real", "list", "opt"}) {
    // Here the bytes flag is true and the JSON is empty. text and optional_json both refuse with
    // the same text before the key is looked up. Every kind other than opt goes through text.
    Args a(host::App(nullptr), "cmd", Json(), true);
    std::string got;
    try {
      if (std::string(kind) == "opt")
        (void)a.optional_json("k");
      else
        (void)a.text("k");
    } catch (const ArgError& e) {
      got = e.text;
    }
    EXPECT_EQ(got,
              "invalid args `k` for command `cmd`: command cmd expected a value for key k but the IPC call used a "
              "bytes payload");
  }
}

// Each test gets a fresh home, backend and empty table. make() registers SessionActive as false,
// installs the table's handler and builds the headless app over the shared backend.
class DispatcherTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::shared_ptr<testing::TestBackend> backend = std::make_shared<testing::TestBackend>();
  std::shared_ptr<commands::CommandTable> table = std::make_shared<commands::CommandTable>();

  host::App make() {
    host::Builder b;
    b.manage(std::make_shared<SessionActive>(false));
    b.invoke_handler(commands::handler(table));
    return testing::headless_app(b, backend, host::AppContext{}, 2);
  }
};

// Lookup is exact, with no case folding and no trimming. Each unknown name answers failure with
// "Command <name> not found", and the body runs only for the real name.
TEST_F(DispatcherTest, NamesMatchExactlyAndUnknownNamesAreNotFound) {
  int calls = 0;
  table->add_main("is_onboarded", [&](Args&) {
    ++calls;
    return host::Answer::success(false);
  });
  auto app = make();
  auto ok = testing::page_invoke_sync(app, *backend, "is_onboarded");
  EXPECT_TRUE(ok.ok);
  for (const char* name : {"Is_onboarded", "is_onboarded ", "nope"}) {
    auto a = testing::page_invoke_sync(app, *backend, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json(std::string("Command ") + name + " not found"));
  }
  EXPECT_EQ(calls, 1);
}

// a.flag throws before the state is touched or calls is counted, so a conversion failure leaves
// calls at 0. Extra keys such as "extra" are ignored. success() with no value answers null.
// TrayRect was never managed in make(), so asking for it fails with the text from
// state_not_registered_text.
TEST_F(DispatcherTest, ConversionFailureStopsBeforeTheBodyAndMissingStateIsNamed) {
  int calls = 0;
  table->add_main("set_session_active", [&](Args& a) {
    bool active = a.flag("active");
    auto st = a.state<SessionActive>("state");
    st->set(active);
    ++calls;
    return host::Answer::success();
  });
  table->add_main("needs_tray", [&](Args& a) {
    (void)a.state<TrayRect>("state");
    ++calls;
    return host::Answer::success();
  });
  auto app = make();
  auto bad = testing::page_invoke_sync(app, *backend, "set_session_active", Json{{"active", "yes"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(calls, 0);
  auto good = testing::page_invoke_sync(app, *backend, "set_session_active", Json{{"active", true}, {"extra", 1}});
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.value, Json(nullptr));
  EXPECT_TRUE(app.try_state<SessionActive>()->get());
  auto missing = testing::page_invoke_sync(app, *backend, "needs_tray");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, Json(host::state_not_registered_text("state", "needs_tray")));
  EXPECT_EQ(calls, 1);
}

// The coroutine waits on a 5 ms timer on its own executor and then answers once. The second call
// has no "v", so a.text throws inside the task, and that surfaces as a failed answer carrying the
// argument error.
TEST_F(DispatcherTest, TaskRowsAnswerFromTheRuntimeExactlyOnce) {
  table->add_task("slow_echo", [](Args a) -> asio::awaitable<host::Answer> {
    std::string v = a.text("v");
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
    co_return host::Answer::success(v);
  });
  auto app = make();
  auto f1 = testing::page_invoke(app, "slow_echo", Json{{"v", "x"}});
  auto f2 = testing::page_invoke(app, "slow_echo", Json::object());
  backend->drain();
  auto a1 = f1.get();
  auto a2 = f2.get();
  EXPECT_TRUE(a1.ok);
  EXPECT_EQ(a1.value, Json("x"));
  EXPECT_FALSE(a2.ok);
  EXPECT_EQ(a2.value, Json("invalid args `v` for command `slow_echo`: command slow_echo missing required key v"));
}

// The gate holds slow_append for up to 20 s. read_back reads the same sessions log, so it must
// wait behind that write. other_file reads only the settings, so it may run at once, and it
// reports whether it ran on a thread other than the test's. bad is a second slow_append, queued
// behind the first.
TEST_F(DispatcherTest, FileRowsLeaveTheMainThreadFreeAndKeepTheirOrder) {
  using namespace std::chrono_literals;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto written = std::make_shared<Guarded<std::vector<std::string>>>();
  const auto test_thread = std::this_thread::get_id();
  table->add_files("slow_append", {.writes = commands::kSessionsLog}, [=](Args& a) {
    std::string v = a.text("v");
    (void)open.wait_for(20s);
    written->with([&](auto& w) { w.push_back(v); });
    return host::Answer::success(nullptr);
  });
  table->add_files("read_back", {.reads = commands::kSessionsLog},
                   [=](Args&) { return host::Answer::success(written->get()); });
  table->add_files("other_file", {.reads = commands::kSettings},
                   [=](Args&) { return host::Answer::success(std::this_thread::get_id() != test_thread); });
  table->add_main("on_main", [](Args&) { return host::Answer::success("main"); });
  auto app = make();
  auto append = testing::page_invoke(app, "slow_append", Json{{"v", "a"}});
  auto read = testing::page_invoke(app, "read_back");
  auto other = testing::page_invoke(app, "other_file");
  auto main_row = testing::page_invoke(app, "on_main");
  auto bad = testing::page_invoke(app, "slow_append", Json::object());
  backend->drain();  // hands every call over; none of them holds the main thread
  // on_main has already answered while slow_append is still held, so file work does not block
  // main-thread rows.
  ASSERT_EQ(main_row.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(main_row.get().value, Json("main"));
  ASSERT_EQ(other.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(other.get().value, Json(true));
  // The reader of the file waits for the append handed over before it.
  EXPECT_EQ(read.wait_for(0s), std::future_status::timeout);
  gate.set_value();
  EXPECT_EQ(append.get().value, Json(nullptr));
  // ["a"] proves the read ran after the append finished, not alongside it.
  EXPECT_EQ(read.get().value, Json::array({"a"}));
  EXPECT_EQ(bad.get().value,
            Json("invalid args `v` for command `slow_append`: command slow_append missing required key v"));
}

// Work handed over in order; the first piece is held until the others that
// may run alongside it have finished. `after` pairs (i, j): j starts only
// after i has ended.
TEST(OrderedFileWork, EachResourceSeesTheWorkInOrderAndTheRestRunsAlongside) {
  using namespace std::chrono_literals;
  // Resources are bit flags, so one Uses can name several at once, for example B | C.
  constexpr std::uint32_t A = 1, B = 2, C = 4;
  auto R = [](std::uint32_t r) { return host::Uses{.reads = r}; };
  auto W = [](std::uint32_t w) { return host::Uses{.writes = w}; };
  struct Case {
    const char* what;
    std::vector<host::Uses> work;
    std::vector<int> alongside;
    std::vector<std::pair<int, int>> after;
  } cases[] = {
      {"writers, then readers, of one file wait; other files do not",
       {W(A), W(A), R(A), R(B), W(B)},
       {3, 4},
       {{0, 1}, {0, 2}, {1, 2}}},
      {"readers share; a writer waits for them and later readers for the writer",
       {R(A), R(A), W(A), R(A)},
       {1},
       {{0, 2}, {1, 2}, {2, 3}}},
      {"work on two files waits on either",
       {host::Uses{.reads = A, .writes = B}, R(B), W(A), R(C), W(B | C)},
       {3},
       {{0, 1}, {0, 2}, {0, 4}, {1, 4}, {3, 4}}},
  };
  for (const auto& c : cases) {
    // A fresh runtime for each case keeps the ordering of one case from leaking into the next.
    host::Runtime rt(1);
    std::mutex mu;
    std::vector<std::string> log;
    auto note = [&](std::string e) {
      std::lock_guard lock(mu);
      log.push_back(std::move(e));
    };
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<std::promise<void>> done(c.work.size());
    for (std::size_t i = 0; i < c.work.size(); ++i) {
      // Work 0 blocks on the gate. Anything that must wait for it cannot start until the gate
      // opens.
      rt.run_ordered(c.work[i], [&, i] {
        note("start " + std::to_string(i));
        if (i == 0) (void)open.wait_for(20s);
        note("end " + std::to_string(i));
        done[i].set_value();
      });
    }
    // These must finish while work 0 is still held, which shows they never wait on it.
    for (int i : c.alongside)
      EXPECT_EQ(done[i].get_future().wait_for(20s), std::future_status::ready) << c.what << ": " << i;
    gate.set_value();
    for (std::size_t i = 0; i < c.work.size(); ++i) {
      // All other work is awaited only after the gate opens, so a wrong dependency shows up as an
      // order failure rather than a hang.
      if (std::find(c.alongside.begin(), c.alongside.end(), static_cast<int>(i)) == c.alongside.end())
        done[i].get_future().wait();
    }
    std::lock_guard lock(mu);
    // at gives an entry's position in the log, or log.size() if the entry is absent.
    auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
    for (int i : c.alongside) EXPECT_LT(at("end " + std::to_string(i)), at("end 0")) << c.what << ": " << i;
    // For example, the third case's pair {3, 4} requires R(C) to end before W(B | C) starts. C
    // alone ties them, because work 3 uses only C and nothing touches A alongside it.
    for (auto [i, j] : c.after)
      EXPECT_LT(at("end " + std::to_string(i)), at("start " + std::to_string(j))) << c.what << ": " << i << " " << j;
  }
}

TEST(CommandTable, RowsThatTouchFilesRunOffTheMainThreadAndWindowRowsOnIt) {
  // Every row that reads or writes a store file must run as Files. Window and panel rows must run
  // as Main. A row moved to the wrong side fails here by name.
  auto t = commands::build_command_table(commands::build_features(std::nullopt, nullptr, {}));
  for (const char* name : {"log_event", "submit_pss4", "dismiss_pss4", "pss4_history", "is_onboarded",
                           "record_session", "mark_onboarded", "should_show_pss4", "get_session_stats",
                           "snooze_for_minutes", "cancel_snooze", "set_analytics_consent", "companion_hrv_history",
                           "claim_first_open_today", "analytics_consent_status"})
    EXPECT_EQ(t->runs(name), commands::Runs::Files) << name;
  for (const char* name : {"hide_panel", "resize_panel", "set_session_active", "get_situational_snapshot",
                           "request_notification_permission"})
    EXPECT_EQ(t->runs(name), commands::Runs::Main) << name;
}

}  // namespace
}  // namespace velmoa
