#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include "host/headless_backend.h"
#include "panel/state.h"
#include "support/headless_app.h"
#include "support/temp_home.h"

namespace velmoa {
namespace {

using panel::TrayRect;
using panel::SessionActive;

using commands::Args;
using commands::ArgError;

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

TEST(ArgumentKinds, BytesPayloadIsRejectedForEveryKind) {
  for (const char* kind : {"text", "flag", "count", "real", "list", "opt"}) {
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

class DispatcherTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::shared_ptr<host::HeadlessBackend> backend = std::make_shared<host::HeadlessBackend>();
  std::shared_ptr<commands::CommandTable> table = std::make_shared<commands::CommandTable>();

  host::App make() {
    host::Builder b;
    b.manage(std::make_shared<SessionActive>(false));
    b.invoke_handler(commands::handler(table));
    return testing::headless_app(b, backend, host::AppContext{}, 2);
  }
};

TEST_F(DispatcherTest, NamesMatchExactlyAndUnknownNamesAreNotFound) {
  int calls = 0;
  table->add_main("is_onboarded", [&](Args&) {
    ++calls;
    return host::Answer::success(false);
  });
  auto app = make();
  auto ok = host::page_invoke_sync(app, *backend, "is_onboarded");
  EXPECT_TRUE(ok.ok);
  for (const char* name : {"Is_onboarded", "is_onboarded ", "nope"}) {
    auto a = host::page_invoke_sync(app, *backend, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, Json(std::string("Command ") + name + " not found"));
  }
  EXPECT_EQ(calls, 1);
}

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
  auto bad = host::page_invoke_sync(app, *backend, "set_session_active", Json{{"active", "yes"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(calls, 0);
  auto good = host::page_invoke_sync(app, *backend, "set_session_active", Json{{"active", true}, {"extra", 1}});
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.value, Json(nullptr));
  EXPECT_TRUE(app.try_state<SessionActive>()->get());
  auto missing = host::page_invoke_sync(app, *backend, "needs_tray");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, Json(host::state_not_registered_text("state", "needs_tray")));
  EXPECT_EQ(calls, 1);
}

TEST_F(DispatcherTest, TaskRowsAnswerFromTheRuntimeExactlyOnce) {
  table->add_task("slow_echo", [](Args a) -> asio::awaitable<host::Answer> {
    std::string v = a.text("v");
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
    co_return host::Answer::success(v);
  });
  auto app = make();
  auto f1 = host::page_invoke(app, "slow_echo", Json{{"v", "x"}});
  auto f2 = host::page_invoke(app, "slow_echo", Json::object());
  backend->drain();
  auto a1 = f1.get();
  auto a2 = f2.get();
  EXPECT_TRUE(a1.ok);
  EXPECT_EQ(a1.value, Json("x"));
  EXPECT_FALSE(a2.ok);
  EXPECT_EQ(a2.value, Json("invalid args `v` for command `slow_echo`: command slow_echo missing required key v"));
}

TEST(CommandTable, ShellRowsAreRegisteredOnTheMainThread) {
  auto t = commands::build_command_table();
  for (const char* name : {"is_onboarded", "mark_onboarded", "claim_first_open_today", "request_notification_permission"})
    EXPECT_EQ(t->runs(name), commands::Runs::Main) << name;
}

}  // namespace
}  // namespace velmoa
