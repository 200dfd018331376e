// The application's window on a real desktop: the page from an asset table,
// the bridge and its rules, the panel's focus rules, and what the compositor
// shows. The GTK main loop runs on the main thread; the tests run on another
// thread and reach the loop through main-thread tasks.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "config/app_config.h"
#include "host/gtk/gtk_backend.h"
#include "host/page/builtins.h"
#include "commands/dispatcher.h"
#include "main/startup.h"
#include "onboarding/onboarding.h"
#include "panel/panel.h"
#include "support/recording_notifier.h"
#include "support/recording_url_opener.h"
#include "host/gtk/gtk_panel_window.h"
#include "support/fixture_assets.h"
#include "support/page_script.h"
#include "support/process_table.h"
#include "support/temp_home.h"
#include "util/threads.h"

// X11 last: its macros (None, Status, ...) clash with names above.
#include <gdk/gdkx.h>
#undef None
#undef Status

namespace velmoa {
namespace {

using panel::SessionActive;

using namespace std::chrono_literals;

constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8">
<script src="/assets/watch.js"></script>
<link rel="stylesheet" crossorigin href="/assets/app.css">
<script type="module" crossorigin src="/assets/app.js"></script>
</head><body><div id="card">Velmoa</div></body></html>)";
constexpr const char* kCss =
    "html,body{margin:0;background:transparent;width:100%;height:100%;overflow:hidden}"
    "#card{position:absolute;inset:0;border-radius:16px;background:#2a6f97;color:#fff;"
    "font:600 40px sans-serif;display:flex;align-items:center;justify-content:center}";
// Runs first: every load the page's policy refuses, from the start.
constexpr const char* kWatch =
    "window.refusedLoads = [];"
    "document.addEventListener('securitypolicyviolation', "
    "(e) => refusedLoads.push(e.effectiveDirective + ' ' + e.blockedURI));";
constexpr const char* kJs =
    "window.fixtureModuleRan = true;"
    "window.listenLater = (name) => __VELMOA__.listen(name, (e) => (window.heardLater ||= []).push(e.payload));";

// A tenth of a second of 8 kHz 16-bit mono silence.
std::string tone_wav() {
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  const std::uint32_t data = 1600;
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) +
         le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

// 3 MB of noise: it hardly compresses, so its answer is decoded as it is read.
std::string noise_bytes() {
  std::string out;
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 3000000; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out += static_cast<char>(x & 0xff);
  }
  return out;
}

// What the page sums the bytes to: each byte times its index modulo 7, added up.
std::uint64_t noise_sum(const std::string& bytes) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) sum += static_cast<std::uint8_t>(bytes[i]) * (i % 7);
  return sum;
}

// A 1 x 1 PNG.
const std::string kDotPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\xf0"
    "\x1f\x00\x05\x00\x01\xff\x56\xc7\x2f\x0d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// A font the desktop carries (the dependencies install it).
std::string system_font() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct World {
  testing::TempHome home;
  testing::FixtureAssets assets{{"/index.html", kIndex},
                                {"/assets/watch.js", kWatch},
                                {"/assets/app.css", kCss},
                                {"/assets/app.js", kJs},
                                {"/a b.txt", "spaced"},
                                {"/pct%41.txt", "escaped once"},
                                {"/audio/tone.wav", tone_wav()},
                                {"/audio/noise.wav", noise_bytes()},
                                {"/images/dot.png", kDotPng},
                                {"/fonts/sans.ttf", system_font()},
                                {"/broken.html", "<!doctype html>broken", true}};
  std::shared_ptr<host::gtk::GtkBackend> backend;
  std::shared_ptr<testing::RecordingUrlOpener> opener =
      std::make_shared<testing::RecordingUrlOpener>();
  std::optional<host::App> app;
  GtkWidget* other = nullptr;       // a window that can take the focus away
  GtkWidget* backdrop = nullptr;    // a plain coloured desktop under the panel
};
World* world = nullptr;

host::App& app() { return *world->app; }

// Runs fn on the main thread and waits for its result.
template <class Fn>
auto on_main(Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto p = std::make_shared<std::promise<R>>();
  auto f = p->get_future();
  app().run_on_main_thread([p, fn]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      p->set_value();
    } else {
      p->set_value(fn());
    }
  });
  if (f.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the main thread did not answer";
    std::abort();
  }
  return f.get();
}

// The value an async function body in the page resolves to (as JSON), or the
// evaluation's error.
Result<Json> page(const std::string& body) {
  auto p = std::make_shared<std::promise<Result<std::string>>>();
  auto f = p->get_future();
  app().run_on_main_thread(
      [p, body] { testing::evaluate_in_page(app(), "main", body, [p](Result<std::string> r) { p->set_value(r); }); });
  if (f.wait_for(20s) != std::future_status::ready) return err("the page did not answer");
  auto r = f.get();
  if (!r.ok()) return err(r.error());
  return Json::parse(r.value(), nullptr, false);
}

Json page_value(const std::string& body) {
  auto r = page(body);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Json("(failed)");
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10000ms) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

GtkWindow* main_window() {
  auto w = std::static_pointer_cast<host::gtk::GtkPanelWindow>(
      app().facility<platform::Windows>()->find("main"));
  return w->window();
}
bool panel_visible() {
  return on_main([] { return bool(gtk_widget_get_visible(GTK_WIDGET(main_window()))); });
}
bool panel_focused() {
  return on_main([] { return bool(gtk_window_is_active(main_window())); });
}
void hide_panel_now() {
  on_main([] { gtk_widget_hide(GTK_WIDGET(main_window())); });
  ASSERT_TRUE(eventually([] { return !panel_visible(); }));
}

// Tries a case of the page's calls: what the promise resolves or rejects to.
constexpr const char* kSettle =
    "const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e}));";

TEST(DesktopPage, ThePageComesFromTheAssetTable) {
  EXPECT_EQ(page_value("return location.href"), "velmoa://localhost/index.html");
  EXPECT_EQ(page_value("return window.fixtureModuleRan === true"), true);
  EXPECT_EQ(page_value("return getComputedStyle(document.getElementById('card')).borderTopLeftRadius"), "16px");
  struct Case {
    const char* path;
    Json expected;
  } cases[] = {
      {"/a%20b.txt", "spaced"},
      {"/pct%2541.txt", "escaped once"},  // decoded once, not twice
      {"/settings", "index"},             // the fallback
      {"/broken.html", "index"},          // a damaged entry counts as missing
  };
  for (const auto& c : cases) {
    std::string js = std::string("const r = await fetch('") + c.path +
                     "'); const t = await r.text(); return t.startsWith('<!doctype html>\\n<html>') ? 'index' : t;";
    EXPECT_EQ(page_value(js), c.expected) << c.path;
  }
  EXPECT_EQ(page_value("return (await fetch('/audio/tone.wav')).headers.get('content-type')"), "audio/wav");
}

TEST(DesktopPage, ThePageLoadsItsOwnStylesScriptsFontsImagesAndBlobMedia) {
  // Started together; each settles with its load or its error.
  page_value(R"(
    const done = window.mediaCase = {};
    const img = new Image();
    img.onload = () => (done.image = img.naturalWidth);
    img.onerror = () => (done.image = 'error');
    img.src = '/images/dot.png';
    const font = new FontFace('Fixture Sans', 'url(/fonts/sans.ttf)');
    font.load().then(() => (done.font = font.status), (e) => (done.font = String(e)));
    // The sound tracks play from a Blob of the fetched file.
    fetch('/audio/tone.wav').then((r) => r.blob()).then((blob) => {
      const audio = new Audio();
      audio.onloadedmetadata = () => (done.audio = 'metadata');
      audio.onerror = () => (done.audio = 'error ' + audio.error.code);
      audio.src = URL.createObjectURL(blob);
    });
    return true;)");
  ASSERT_TRUE(eventually([] { return page_value("return Object.keys(window.mediaCase).length") == 3; }, 30000ms))
      << page_value("return window.mediaCase").dump();
  Json done = page_value("return window.mediaCase");
  EXPECT_EQ(done["image"], 1) << done.dump();
  EXPECT_EQ(done["font"], "loaded") << done.dump();
  // The desktop's media stack may not decode it; the policy lets it through.
  EXPECT_TRUE(done["audio"] == "metadata" || done["audio"] == "error 4") << done.dump();
  EXPECT_EQ(page_value("return window.refusedLoads"), Json::array());
  EXPECT_EQ(page_value("return window.fixtureModuleRan === true"), true);
}

TEST(DesktopPage, ALargeEntryArrivesWholeThroughItsStream) {
  Json got = page_value(R"(
    const r = await fetch('/audio/noise.wav');
    const b = new Uint8Array(await (await r.blob()).arrayBuffer());
    let sum = 0;
    for (let i = 0; i < b.length; i++) sum += b[i] * (i % 7);
    return {type: r.headers.get('content-type'), size: b.length, sum};)");
  EXPECT_EQ(got["type"], "audio/wav") << got.dump();
  EXPECT_EQ(got["size"], 3000000) << got.dump();
  EXPECT_EQ(got["sum"], noise_sum(noise_bytes())) << got.dump();
}

// The page learns that the panel is hidden: the pages stop their sound, timers
// and drawing on it.
TEST(DesktopPage, AHiddenPanelHidesThePageAndAShownOneShowsIt) {
  // not onboarded: a loss of focus leaves the panel up, only the toggles hide it
  if (panel_visible()) hide_panel_now();
  auto state = [] { return page_value("return document.visibilityState + ' ' + document.hidden"); };
  page_value(R"(
    window.visibilityChanges = [];
    document.addEventListener('visibilitychange', () => visibilityChanges.push(document.visibilityState));
    return true;)");
  on_main([] { panel::toggle_panel(app()); });
  ASSERT_TRUE(eventually(panel_visible));
  EXPECT_TRUE(eventually([&] { return state() == "visible false"; })) << state().dump();
  // hidden by the toggle (the tray's and the shortcut's way) and by the page's own call
  on_main([] { panel::toggle_panel(app()); });
  ASSERT_TRUE(eventually([] { return !panel_visible(); }));
  EXPECT_TRUE(eventually([&] { return state() == "hidden true"; })) << state().dump();
  on_main([] { panel::toggle_panel(app()); });
  EXPECT_TRUE(eventually([&] { return state() == "visible false"; })) << state().dump();
  EXPECT_EQ(page_value("return await __VELMOA__.invoke('hide_panel')"), nullptr);
  EXPECT_TRUE(eventually([&] { return state() == "hidden true"; })) << state().dump();
  EXPECT_EQ(page_value("return visibilityChanges"), Json::parse(R"(["visible","hidden","visible","hidden"])"));
}

TEST(DesktopPage, CallsGetAnswersAndRejectionTexts) {
  struct Case {
    const char* call;
    Json expected;
  } cases[] = {
      {"__VELMOA__.invoke('echo', {value: {a: [1, 'é', null]}})", {{"ok", true}, {"v", {{"a", {1, "é", nullptr}}}}}},
      {"__VELMOA__.invoke('echo_later', {value: 7})", {{"ok", true}, {"v", 7}}},
      {"__VELMOA__.invoke('fail')", {{"ok", false}, {"e", "the answer is no"}}},
      {"__VELMOA__.invoke('app:version')", {{"ok", true}, {"v", "0.4.0"}}},
      {"__VELMOA__.invoke('set_session_active', {active: 'yes'})",
       {{"ok", false},
        {"e", "invalid args `active` for command `set_session_active`: invalid type: string \"yes\", expected a boolean"}}},
      {"__VELMOA__.invoke('window:set_size', {width: 10, height: 10})",
       {{"ok", false}, {"e", "Command window:set_size not allowed by ACL"}}},
      {"__VELMOA__.invoke('opener:open_url', {url: 'file:///etc/passwd'})",
       {{"ok", false}, {"e", "Not allowed to open url file:///etc/passwd"}}},
      {"__VELMOA__.invoke('opener:open_url', {url: 'https://velmoa.invalid/talk'})", {{"ok", true}, {"v", nullptr}}},
      {"__VELMOA__.invoke('no_such_command')", {{"ok", false}, {"e", "Command no_such_command not found"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_value(std::string(kSettle) + "return await settle(" + c.call + ");"), c.expected) << c.call;
  EXPECT_EQ(world->opener->opened(), std::vector<std::string>{"https://velmoa.invalid/talk"});
  // Keys arrive in the order the command gave them.
  EXPECT_EQ(page_value("return Object.keys(await __VELMOA__.invoke('ordered'))"), Json::array({"zeta", "alpha"}));
}

// Calls the page's script would never send, written over the channel in its
// place: each still settles, with a short refusal.
TEST(DesktopPage, HostileCallsAreAnsweredWithShortRefusals) {
  struct Case {
    const char* make;  // the text sent instead, from the call's id
    std::string answer;
    bool starts_with = false;
  } cases[] = {
      {R"((id) => `{"id":${id},"cmd":"echo","args":{"value":${'['.repeat(65)}${']'.repeat(65)}}}`)",
       "the call is not valid JSON: nesting deeper than 64 levels"},
      {R"((id) => `{"id":${id},"cmd":"echo",` + '#'.repeat(100000))", "the call is not valid JSON: ", true},
      {R"((id) => `{"id":${id},"cmd":"echo"}\u0000`)", "the call is not valid JSON: ", true},
      {R"((id) => `{"id":${id},"cmd":"echo","args":{"value":"${'A'.repeat(2 << 20)}"}}`)",
       "the call is too large: ", true},
      {R"((id) => `{"id":${id},"cmd":"${'x'.repeat(100000)}"}`)",
       "Command " + std::string(64, 'x') + "\u2026 not found"},
      {R"((id) => `{"id":${id}}`)", "the call names no command"},
  };
  for (const auto& c : cases) {
    Json got = page_value(std::string(kSettle) + R"(
      const ch = window.webkit.messageHandlers.velmoa;
      const send = ch.postMessage;
      const make = )" + c.make + R"(;
      ch.postMessage = function (text) { return send.call(ch, make(JSON.parse(text).id)); };
      try {
        return await Promise.race([settle(__VELMOA__.invoke('echo', {value: 1})),
                                   new Promise((r) => setTimeout(() => r('no answer'), 10000))]);
      } finally {
        ch.postMessage = send;
      })");
    ASSERT_TRUE(got.is_object()) << c.make << ": " << got.dump();
    EXPECT_EQ(got["ok"], false) << c.make;
    std::string e = got["e"].is_string() ? got["e"].get<std::string>() : got.dump();
    EXPECT_EQ(c.starts_with ? e.substr(0, c.answer.size()) : e, c.answer) << c.make << ": " << e;
    EXPECT_LE(e.size(), 200u) << c.make;
  }
  // The page's side refuses a call that is too large before sending it; the
  // commands refuse texts too long to store.
  Json long_text = page_value(std::string(kSettle) + R"(
    return [await settle(__VELMOA__.invoke('echo', {value: 'é'.repeat(600000)})),
            await settle(__VELMOA__.invoke('record_session', {sessionId: 's', startedAt: 't',
                techniqueName: 'T'.repeat(65536), techniqueKind: 'breathing', intendedDurationSec: 60,
                actualDurationSec: 60, completed: true}))];)");
  ASSERT_EQ(long_text.size(), 2u) << long_text.dump();
  // 1.2 MB: the id's digits make the rest.
  EXPECT_EQ(long_text[0]["e"].get<std::string>().substr(0, 28), "the call is too large: 12000") << long_text[0];
  EXPECT_EQ(long_text[1], (Json{{"ok", false},
                                {"e", "invalid args `techniqueName` for command `record_session`: invalid length: a "
                                      "string of 65536 bytes, expected at most 4096"}}));
  EXPECT_FALSE(world->home.read("sessions.jsonl"));
  // The page still works.
  EXPECT_EQ(page_value(std::string(kSettle) + "return await settle(__VELMOA__.invoke('echo', {value: 2}))"),
            (Json{{"ok", true}, {"v", 2}}));
}

TEST(DesktopPage, ListenersHearEmittedEventsUntilTheyStop) {
  // Emitted by a command on the main thread, and by a worker thread.
  Json heard = page_value(R"(
    const got = [];
    const stop = await __VELMOA__.listen('ping', (e) => got.push([e.event, e.payload]));
    await __VELMOA__.invoke('emit_ping', {n: 1});
    await __VELMOA__.invoke('emit_ping_from_worker', {n: 2});
    for (let i = 0; i < 500 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
    await stop();
    await __VELMOA__.invoke('emit_ping', {n: 3});
    await new Promise((r) => setTimeout(r, 200));
    return got;)");
  EXPECT_EQ(heard, Json::parse(R"([["ping",{"n":1}],["ping",{"n":2}]])"));
}

// The web process that runs the window's page: WebKit's child of this process.
std::optional<pid_t> page_process() {
  std::optional<pid_t> found;
  for (const auto& [pid, p] : testing::process_table())
    if (p.parent == getpid() && p.state != 'Z' && p.name.starts_with("WebKitWebProces")) found = pid;
  return found;
}

TEST(DesktopPage, AKilledPageProcessIsFollowedByAWorkingPage) {
  auto before = page_process();
  ASSERT_TRUE(before) << "no page process found";
  // A signal the process cannot catch: WebKit's page process absorbs a SIGSEGV that
  // another process sends it.
  ASSERT_EQ(kill(*before, SIGKILL), 0);
  ASSERT_TRUE(eventually(
      [&] {
        auto now = page_process();
        return now && *now != *before;
      },
      30000ms))
      << "no new page process";
  // The page is loaded again and reaches the commands and events anew.
  ASSERT_TRUE(eventually(
      [] {
        auto r = page("return !!window.__VELMOA__ && document.readyState === 'complete' && !!window.fixtureModuleRan");
        return r.ok() && r.value() == Json(true);
      },
      30000ms));
  EXPECT_EQ(page_value(std::string(kSettle) + "return await settle(__VELMOA__.invoke('echo', {value: 5}))"),
            Json({{"ok", true}, {"v", 5}}));
  EXPECT_EQ(page_value(R"(
    const heard = [];
    await __VELMOA__.listen('ping', (e) => heard.push(e.payload.n));
    await __VELMOA__.invoke('emit_ping', {n: 9});
    for (let i = 0; i < 200 && heard.length < 1; i++) await new Promise((r) => setTimeout(r, 10));
    return heard;)"),
            Json::array({9}));
  // What was emitted while the new document had not listened yet reaches
  // its first listener.
  app().emit("later", Json{{"n", 4}});
  EXPECT_EQ(page_value(R"(
    await listenLater('later');
    for (let i = 0; i < 200 && !window.heardLater; i++) await new Promise((r) => setTimeout(r, 10));
    return (window.heardLater || []).map((p) => p.n);)"),
            Json::array({4}));
}

// A page whose process keeps ending is given up (a crash loop costs the
// machine nothing), but the panel's next showing, the user's own doing,
// loads it once more, and it works.
TEST(DesktopPage, AGivenUpPageIsLoadedOnceMoreAtTheNextShowing) {
  bool given_up = false;
  for (int kills = 0; kills < 3 && !given_up; ++kills) {
    auto before = page_process();
    ASSERT_TRUE(before) << "no page process found";
    ASSERT_EQ(kill(*before, SIGKILL), 0);
    // Reloaded, or given up at the third end within a minute (ends of the
    // cases before this one may count): no new process comes then.
    given_up = !eventually(
        [&] {
          auto now = page_process();
          return now && *now != *before;
        },
        20000ms);
    // A reloaded page answers before its process is ended again (WebKit
    // does not survive a page process that ends while it starts).
    if (!given_up)
      ASSERT_TRUE(eventually(
          [] {
            auto r = page("return document.readyState === 'complete' && !!window.fixtureModuleRan");
            return r.ok() && r.value() == Json(true);
          },
          30000ms));
  }
  ASSERT_TRUE(given_up) << "the page was still loaded again after three ends";
  if (panel_visible()) hide_panel_now();
  on_main([] { panel::toggle_panel(app()); });
  ASSERT_TRUE(eventually(panel_visible));
  ASSERT_TRUE(eventually(
      [] {
        auto r = page("return !!window.__VELMOA__ && document.readyState === 'complete' && !!window.fixtureModuleRan");
        return r.ok() && r.value() == Json(true);
      },
      30000ms))
      << "the showing did not load the page";
  EXPECT_EQ(page_value(std::string(kSettle) + "return await settle(__VELMOA__.invoke('echo', {value: 7}))"),
            Json({{"ok", true}, {"v", 7}}));
  hide_panel_now();
}

// A page hidden a while is asked whether a fresh page process may load it
// again: one that says no keeps its process and all it holds; one that says
// yes is loaded again by a new process and works as before.
TEST(DesktopPage, AHiddenPageIsLoadedAfreshOnlyWhenItSaysItMayBe) {
  auto shown_then_hidden = [] {
    if (!panel_visible()) on_main([] { panel::toggle_panel(app()); });
    ASSERT_TRUE(eventually(panel_visible));
    hide_panel_now();
  };
  auto before = page_process();
  ASSERT_TRUE(before) << "no page process found";
  page_value(R"(
    window.asked = 0;
    window.entered = 'kept';
    window.__VELMOA_MAY_REPLACE__ = () => { asked += 1; return false; };
    return true;)");
  shown_then_hidden();
  ASSERT_TRUE(eventually([] { return page_value("return window.asked") >= 1; })) << "the hidden page was not asked";
  EXPECT_EQ(page_process(), before);
  EXPECT_EQ(page_value("return window.entered"), "kept");

  page_value("window.__VELMOA_MAY_REPLACE__ = () => document.hidden; return true;");
  shown_then_hidden();
  ASSERT_TRUE(eventually(
      [&] {
        auto now = page_process();
        return now && *now != *before;
      },
      30000ms))
      << "no fresh page process";
  ASSERT_TRUE(eventually(
      [] {
        auto r = page("return !!window.__VELMOA__ && document.readyState === 'complete' && !!window.fixtureModuleRan");
        return r.ok() && r.value() == Json(true);
      },
      30000ms));
  EXPECT_EQ(page_value("return window.entered ?? null"), nullptr);
  EXPECT_EQ(page_value(std::string(kSettle) + "return await settle(__VELMOA__.invoke('echo', {value: 6}))"),
            Json({{"ok", true}, {"v", 6}}));
  // a replacement on purpose is no failure: three in a row still load the page
  for (int i = 0; i < 3; ++i) {
    auto previous = page_process();
    page_value("window.__VELMOA_MAY_REPLACE__ = () => true; return true;");
    shown_then_hidden();
    ASSERT_TRUE(eventually(
        [&] {
          auto now = page_process();
          return now && now != previous;
        },
        30000ms));
    ASSERT_TRUE(eventually(
        [] {
          auto r = page("return document.readyState === 'complete' && !!window.fixtureModuleRan");
          return r.ok() && r.value() == Json(true);
        },
        30000ms));
  }
}

TEST(DesktopPage, NavigationAwayFromTheApplicationIsRefused) {
  // Scripts run by the test count as the user's doing: an address of the
  // opener's kinds goes to the opener, any other is dropped.
  for (const char* address : {"file:///etc/passwd", "https://velmoa.invalid/elsewhere"}) {
    EXPECT_EQ(page_value(std::string("location.href = '") + address +
                         "'; await new Promise((r) => setTimeout(r, 500)); return location.href;"),
              "velmoa://localhost/index.html")
        << address;
  }
  EXPECT_EQ(page_value("return typeof window.__VELMOA__.invoke"), "function");
  EXPECT_EQ(world->opener->opened(),
            (std::vector<std::string>{"https://velmoa.invalid/talk", "https://velmoa.invalid/elsewhere"}));
}

TEST(DesktopPage, FramesAndFormsLoadNothingReachNoCommandAndOpenNothing) {
  auto opened = world->opener->opened();
  // Timers of a hidden page run about once a second: the test polls from
  // here, the page only sets things up and answers.
  page_value(R"(
    const w = window.framesCase = {refused: [], heard: []};
    document.addEventListener('securitypolicyviolation', (e) => w.refused.push(e.effectiveDirective + ' ' + e.blockedURI));
    await __VELMOA__.listen('ping', (e) => w.heard.push(e.payload.n));
    const add = (tag) => document.body.appendChild(document.createElement(tag));
    // A sandboxed inline frame that posts to the bridge on its own.
    const inline = document.createElement('iframe');
    inline.setAttribute('sandbox', 'allow-scripts');
    inline.srcdoc = '<script>webkit.messageHandlers.velmoa.postMessage(JSON.stringify(' +
        '{id: 1, cmd: "emit_ping", args: {n: 77}}))<' + '/script>';
    document.body.appendChild(inline);
    // Frames of the page itself and of an outside address, an empty frame
    // sent to an outside address, forms with outside targets.
    add('iframe').src = 'velmoa://localhost/index.html';
    add('iframe').src = 'http://127.0.0.1:9/';
    add('iframe').contentWindow.location.href = 'https://velmoa.invalid/framed';
    for (const target of ['_self', '_blank']) {
      const form = add('form');
      form.action = 'https://velmoa.invalid/form' + target;
      form.method = 'post';
      form.target = target;
      form.submit();
    }
    return true;)");
  ASSERT_TRUE(eventually([] { return page_value("return window.framesCase.refused.length") == 4; }))
      << page_value("return window.framesCase").dump();
  // A call of the page itself is heard; had the inline frame reached the
  // bridge, its ping would have come first.
  page_value("__VELMOA__.invoke('emit_ping', {n: 1}); return true;");
  ASSERT_TRUE(eventually([] { return page_value("return window.framesCase.heard.length") >= 1; }))
      << page_value("return window.framesCase").dump();
  Json r = page_value(R"(
    document.querySelectorAll('iframe, form').forEach((el) => el.remove());
    window.refusedLoads.length = 0;  // refused on purpose
    return {heard: window.framesCase.heard, refused: window.framesCase.refused.sort(), at: location.href};)");
  EXPECT_EQ(r["heard"], Json::array({1})) << r.dump();
  EXPECT_EQ(r["refused"], Json::array({"form-action https://velmoa.invalid/form_blank",
                                       "form-action https://velmoa.invalid/form_self", "frame-src https://velmoa.invalid",
                                       "frame-src velmoa://localhost/index.html"}))
      << r.dump();
  EXPECT_EQ(r["at"], "velmoa://localhost/index.html");
  EXPECT_EQ(world->opener->opened(), opened);
}

TEST(DesktopPanel, FocusLossHidesThePanelOnlyWhenTheRulesSaySo) {
  struct Case {
    bool onboarded, session_active, stays;
  } cases[] = {
      {false, false, true},
      {true, true, true},
      {true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "onboarded " << c.onboarded << " practice " << c.session_active);
    if (c.onboarded) {
      ASSERT_TRUE(onboarding::mark_onboarded(config::Settings::resolve()).ok());
    }
    app().try_state<SessionActive>()->set(c.session_active);
    on_main([] { panel::toggle_panel(app()); });
    ASSERT_TRUE(eventually(panel_focused)) << "the panel did not get the focus";
    on_main([] {
      gtk_widget_show(world->other);
      gtk_window_present_with_time(GTK_WINDOW(world->other),
                                   gdk_x11_get_server_time(gtk_widget_get_window(world->other)));
    });
    ASSERT_TRUE(eventually([] { return !panel_focused(); })) << "the other window did not take the focus";
    if (c.stays) {
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(panel_visible());
    } else {
      EXPECT_TRUE(eventually([] { return !panel_visible(); }));
    }
    on_main([] { gtk_widget_hide(world->other); });
    if (panel_visible()) hide_panel_now();
  }
  // hide_panel from the page closes it too.
  app().try_state<SessionActive>()->set(false);
  on_main([] { panel::toggle_panel(app()); });
  ASSERT_TRUE(eventually(panel_visible));
  EXPECT_EQ(page_value("return await __VELMOA__.invoke('hide_panel')"), nullptr);
  EXPECT_TRUE(eventually([] { return !panel_visible(); }));
}

TEST(DesktopPanel, ResizePanelChangesTheInnerSizeOnly) {
  // What the window manager granted: the position and the web view's size.
  auto geometry = [] {
    return on_main([] {
      int x, y;
      gtk_window_get_position(main_window(), &x, &y);
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(main_window()));
      return std::array<int, 4>{x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
    });
  };
  // No icon event yet: 8 points from the right edge, 28 from the top.
  const int x0 = on_main([] {
                   GdkRectangle geo;
                   gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &geo);
                   return geo.width;
                 }) -
                 460 - 8;
  auto is = [&](int w, int h) {
    return [&, w, h] {
      auto g = geometry();
      return g[0] == x0 && g[1] == 28 && g[2] == w && g[3] == h;
    };
  };
  ASSERT_TRUE(eventually([] { return !panel_visible(); }));
  on_main([] { panel::toggle_panel(app()); });
  ASSERT_TRUE(eventually(panel_visible));
  ASSERT_TRUE(eventually(is(460, 640))) << geometry()[0] << "," << geometry()[1];
  EXPECT_EQ(page_value("return await __VELMOA__.invoke('resize_panel', {width: 400, height: 500})"), nullptr);
  EXPECT_TRUE(eventually(is(400, 500))) << geometry()[2] << "x" << geometry()[3];
  // The page learns its new size a moment later.
  EXPECT_TRUE(eventually([] { return page_value("return [innerWidth, innerHeight]") == Json::array({400, 500}); }));
  EXPECT_EQ(page_value("return await __VELMOA__.invoke('resize_panel', {width: 460, height: 640})"), nullptr);
  EXPECT_TRUE(eventually(is(460, 640)));
  hide_panel_now();
}

// One pixel of a screenshot as 0xRRGGBB.
std::uint32_t pixel(GdkPixbuf* pb, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int s : {0, 8, 16})
    if (std::abs(int((a >> s) & 0xff) - int((b >> s) & 0xff)) > 6) return false;
  return true;
}

TEST(DesktopPanel, TheShownPanelIsDrawnWithSeeThroughCorners) {
  ASSERT_TRUE(eventually([] { return on_main([] { return bool(gdk_screen_is_composited(gdk_screen_get_default())); }); }))
      << "no compositor";
  on_main([] {
    gtk_window_move(GTK_WINDOW(world->backdrop), 0, 0);
    gtk_widget_show(world->backdrop);
  });
  std::this_thread::sleep_for(300ms);
  on_main([] { panel::toggle_panel(app()); });
  ASSERT_TRUE(eventually(panel_visible));
  const char* dir = std::getenv("VELMOA_SCREENSHOT_DIR");
  std::string shot = (std::filesystem::path(dir ? dir : ".") / "desktop_panel.png").string();
  const std::uint32_t card = 0x2a6f97, backdrop = 0xc0307a;
  GdkPixbuf* pb = nullptr;
  int x0 = 0, y0 = 28;
  // Shoot until the page has painted and the compositor drawn it (a loaded
  // machine may take a while).
  ASSERT_TRUE(eventually(
      [&] {
        if (pb) g_object_unref(pb);
        pb = nullptr;
        if (std::system(("import -window root '" + shot + "'").c_str()) != 0) return false;
        pb = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
        if (!pb) return false;
        // No icon event yet: 8 points from the right edge, 28 from the top.
        x0 = gdk_pixbuf_get_width(pb) - 460 - 8;
        return near(pixel(pb, x0 + 230, y0 + 600), card);
      },
      20000ms))
      << "the panel was not painted";
  std::printf("screenshot of the shown panel: %s\n", shot.c_str());
  EXPECT_TRUE(near(pixel(pb, x0 + 230, y0 + 600), card)) << std::hex << pixel(pb, x0 + 230, y0 + 600);
  EXPECT_TRUE(near(pixel(pb, x0 + 20, y0 + 320), card));
  // The rounded corners show the desktop beneath.
  for (auto [x, y] : {std::pair{x0 + 1, y0 + 1}, {x0 + 458, y0 + 1}, {x0 + 1, y0 + 638}, {x0 + 458, y0 + 638}})
    EXPECT_TRUE(near(pixel(pb, x, y), backdrop)) << x << "," << y << " " << std::hex << pixel(pb, x, y);
  // Just outside the panel: the desktop.
  EXPECT_TRUE(near(pixel(pb, x0 - 3, y0 + 320), backdrop));
  // The text is drawn: the card is not one flat colour.
  int not_card = 0;
  for (int x = x0 + 100; x < x0 + 360; ++x)
    if (!near(pixel(pb, x, y0 + 320), card)) ++not_card;
  EXPECT_GT(not_card, 5);
  g_object_unref(pb);

  // What the window manager was told.
  std::string xid = std::to_string(on_main([] { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main_window()))); }));
  FILE* f = popen(("xprop -id " + xid + " _NET_WM_STATE _NET_WM_DESKTOP WM_NORMAL_HINTS").c_str(), "r");
  ASSERT_TRUE(f);
  char buf[512] = {};
  std::string state;
  while (fgets(buf, sizeof buf, f)) state += buf;
  pclose(f);
  for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(state.find(s), std::string::npos) << s << " in " << state;
  // On every workspace: sticky, or the desktop number "all".
  EXPECT_TRUE(state.find("_NET_WM_STATE_STICKY") != std::string::npos ||
              state.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos)
      << state;
  // The user cannot resize it.
  EXPECT_NE(state.find("program specified minimum size: 460 by 640"), std::string::npos) << state;
  EXPECT_NE(state.find("program specified maximum size: 460 by 640"), std::string::npos) << state;
  hide_panel_now();
  on_main([] { gtk_widget_hide(world->backdrop); });
}

// The application for these tests: the real command table with a few rows of
// the test's own, the GTK backend, the panel set up as the setup step does.
void add_test_rows(commands::CommandTable& t) {
  t.add_main("echo", [](commands::Args& a) { return host::Answer::success(a.optional_json("value").value_or(nullptr)); });
  t.add_task("echo_later", [](commands::Args a) -> asio::awaitable<host::Answer> {
    co_return host::Answer::success(a.optional_json("value").value_or(nullptr));
  });
  t.add_main("fail", [](commands::Args&) { return host::Answer::failure("the answer is no"); });
  t.add_main("ordered", [](commands::Args&) {
    OrderedJson v = OrderedJson::object();
    v["zeta"] = 1;
    v["alpha"] = 2;
    return host::Answer::success_ordered(v);
  });
  t.add_main("emit_ping", [](commands::Args& a) {
    a.app().emit("ping", Json{{"n", a.count("n")}});
    return host::Answer::success(nullptr);
  });
  t.add_main("emit_ping_from_worker", [](commands::Args& a) {
    host::App app = a.app();
    std::uint64_t n = a.count("n");
    std::thread([app, n] { app.emit("ping", Json{{"n", n}}); }).detach();
    return host::Answer::success(nullptr);
  });
}

GtkWidget* plain_window(const char* title, int w, int h, const char* colour) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title);
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window { background: ") + colour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_realize(win);
  return win;
}

}  // namespace
}  // namespace velmoa

int main(int argc, char** argv) {
  using namespace velmoa;
  mark_main_thread();  // the GTK loop runs on this thread, the tests on their own
  ::testing::InitGoogleTest(&argc, argv);
  if (!host::gtk::open_display()) {
    std::fprintf(stderr, "no display: run this under scripts/with-virtual-desktop.sh\n");
    return 1;
  }
  World w;
  world = &w;
  w.backend = std::make_shared<host::gtk::GtkBackend>(
      host::gtk::Options{true, host::gtk::AccelerationSetting::Auto, 300ms});
  auto features = commands::build_features(config::app_data_dir(), nullptr, {});
  host::Builder b;
  main::startup::SharedValues shared = main::startup::register_shared_values(b);
  features.tray_look = std::make_shared<tray_look::TrayLook>(shared.tray_state, w.backend);
  b.manage(features.tray_look);
  auto table = commands::build_command_table(features);
  add_test_rows(*table);
  b.builtin_handler(host::builtins::handler());
  b.invoke_handler(commands::handler(table));
  b.provide<platform::Windows>(w.backend->windows());
  b.url_opener(w.opener);
  b.setup([windows = w.backend->windows(), settings = features.settings, look = features.tray_look,
           shared](host::App& a) {
    panel::setup_panel(a, {windows, tray_look::setter(look), settings, nullptr, shared.tray_rect,
                           shared.session_active, shared.last_session});
    return Status{};
  });
  host::AppContext context = config::app_config::build_context();
  context.assets = &w.assets.table();
  w.app = std::move(b.build(std::move(context), w.backend).value());

  int status = 0;
  std::thread tests;
  host::Builder::run(*w.app, [&](host::App& a, host::RunEvent ev) {
    if (ev != host::RunEvent::Ready) return;
    w.other = plain_window("other", 300, 200, "#203020");
    GdkScreen* screen = gdk_screen_get_default();
    GdkRectangle geo;
    GdkDisplay* display = gdk_screen_get_display(screen);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    gdk_monitor_get_geometry(monitor ? monitor : gdk_display_get_monitor(display, 0), &geo);
    w.backdrop = plain_window("backdrop", geo.width, geo.height, "#c0307a");
    tests = std::thread([&status, a] {
      // The page must have loaded before the tests talk to it.
      bool ready = eventually(
          [] {
            auto r = page("return !!window.__VELMOA__ && document.readyState === 'complete' && !!window.fixtureModuleRan");
            return r.ok() && r.value() == Json(true);
          },
          30000ms);
      if (!ready) {
        std::fprintf(stderr, "the page did not load\n");
        status = 1;
      } else {
        status = RUN_ALL_TESTS();
      }
      a.exit(status);
    });
  });
  tests.join();
  return status;
}
