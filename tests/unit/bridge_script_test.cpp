// The page's side of the bridge, run in a bare JavaScript engine with a
// stand-in for the web view's message channel and a clock the test moves.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "host/page/bridge_message.h"
#include "host/page/bridge_script.h"
#include "util/json.h"

namespace velmoa {
namespace {

// The channel keeps what the page sends; timers fire when the test moves the
// clock; TextEncoder counts UTF-8 bytes as the web view's does.
constexpr const char* kStandIns = R"JS(
var window = globalThis;
var posted = [];
window.webkit = { messageHandlers: { velmoa: { postMessage: function (t) { posted.push(t); } } } };
var now = 0, nextTimer = 1, timers = new Map();
function setTimeout(fn, ms) { var id = nextTimer++; timers.set(id, { at: now + ms, fn: fn }); return id; }
function clearTimeout(id) { timers.delete(id); }
function advance(ms) {
  now += ms;
  for (const [id, t] of [...timers]) if (t.at <= now) { timers.delete(id); t.fn(); }
}
function TextEncoder() {}
TextEncoder.prototype.encode = function (s) { return { length: unescape(encodeURIComponent(s)).length }; };
var settled = {};
function settle(name, p) {
  p.then(function (v) { settled[name] = { ok: true, v: v }; }, function (e) { settled[name] = { ok: false, e: e }; });
}
)JS";

class BridgeScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = jsc_context_new();
    ASSERT_TRUE(run(kStandIns).ok());
    std::string script(host::bridge_script());
    ASSERT_TRUE(run(script).ok());
  }
  void TearDown() override { g_object_unref(ctx_); }

  // Runs code (promise reactions run before this returns) and gives the value
  // of its last expression as JSON.
  Result<Json> run(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    JSCException* e = jsc_context_get_exception(ctx_);
    if (e) {
      std::string msg = jsc_exception_get_message(e);
      jsc_context_clear_exception(ctx_);
      if (v) g_object_unref(v);
      return err(msg);
    }
    std::string out = "null";
    if (v && !jsc_value_is_undefined(v)) {
      char* s = jsc_value_to_json(v, 0);
      if (s) out = s;
      g_free(s);
    }
    if (v) g_object_unref(v);
    return parse_json(out);
  }
  Json value(const std::string& code) {
    auto r = run(code);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Json("(failed)");
  }

  JSCContext* ctx_ = nullptr;
};

TEST_F(BridgeScript, EveryCallSettlesAndTheHostCanReadItsId) {
  value(R"JS(
    settle('answered', __VELMOA__.invoke('is_onboarded'));
    settle('unanswered', __VELMOA__.invoke('get_session_stats'));
    settle('late', __VELMOA__.invoke('pss4_history'));
    settle('large', __VELMOA__.invoke('log_event', { eventType: 'x', meta: { notes: 'é'.repeat(600000) } }));
    __VELMOA_IPC__.answer(1, true, false);
  )JS");
  // The one too large was refused without being sent.
  Json posted = value("posted");
  ASSERT_EQ(posted.size(), 3u);
  for (std::size_t i = 0; i < posted.size(); ++i)
    EXPECT_EQ(host::leading_id(posted[i].get<std::string>()), i + 1) << posted[i];
  EXPECT_EQ(value("settled.answered"), (Json{{"ok", true}, {"v", false}}));
  EXPECT_EQ(value("settled.large"),
            (Json{{"ok", false}, {"e", "the call is too large: 1200071 bytes, at most 1048576"}}));

  value("advance(" + std::to_string(host::kAnswerWithinMs - 1) + ")");
  EXPECT_EQ(value("'unanswered' in settled"), false);
  value("advance(1)");
  EXPECT_EQ(value("settled.unanswered"), (Json{{"ok", false}, {"e", "no answer from the host within 60 s"}}));
  // An answer after the time is up changes nothing; an answered call has no timer left.
  value("__VELMOA_IPC__.answer(3, true, []); advance(" + std::to_string(host::kAnswerWithinMs) + ")");
  EXPECT_EQ(value("settled.late"), (Json{{"ok", false}, {"e", "no answer from the host within 60 s"}}));
  EXPECT_EQ(value("settled.answered"), (Json{{"ok", true}, {"v", false}}));
  EXPECT_EQ(value("timers.size"), 0);
}

}  // namespace
}  // namespace velmoa
