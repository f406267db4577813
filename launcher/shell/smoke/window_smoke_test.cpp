// The real window under a virtual X server: its size and lack of decoration,
// the page loaded from the embedded store under the content security policy,
// a command round trip through the dispatcher, an event, the message dialog,
// refused operations, and a screenshot kept as an artefact.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "web_shell_linux.h"

namespace morvane::launcher {
namespace {

using namespace std::chrono_literals;

// Only there so that a broken shell fails the test instead of hanging it.
constexpr auto kGiveUp = 60s;

// The page checks for updates and more at start: a loopback address where
// nothing listens, so nothing leaves the machine.
Settings quiet_settings() {
  Settings s;
  s.base_url = "http://127.0.0.1:9/launcher/";
  return s;
}

struct Harness {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  App* app = nullptr;
  std::mutex mu;
  std::set<std::string> commands;  // every command the page called

  bool called(const std::string& name) {
    std::lock_guard lock(mu);
    return commands.count(name) != 0;
  }
};

// Iterates the main loop until `done` holds; false when it never did.
template <class F>
bool pump_until(F done) {
  const auto end = std::chrono::steady_clock::now() + kGiveUp;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

// Runs an async function body in the page and gives its result as JSON text,
// or "error: ..." when it threw.
std::string js(WebKitWebView* view, const char* body) {
  struct Wait {
    bool done = false;
    std::string result;
  } w;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &err);
        if (v == nullptr) {
          w->result = std::string("error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        } else {
          gchar* json = jsc_value_is_undefined(v) ? g_strdup("undefined") : jsc_value_to_json(v, 0);
          w->result = json ? json : "null";
          g_free(json);
          g_object_unref(v);
        }
        w->done = true;
      },
      &w);
  if (!pump_until([&] { return w.done; })) return "error: no answer";
  return w.result;
}

// The open message box, if any.
GtkDialog* message_box() {
  GList* all = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_DIALOG(l->data);
  g_list_free(all);
  return found;
}

std::string box_text(GtkDialog* box) {
  gchar* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

void check_window(Harness& h) {
  gint width = 0, height = 0;
  gtk_window_get_size(h.window, &width, &height);
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 678);
  EXPECT_FALSE(gtk_window_get_decorated(h.window));
  EXPECT_FALSE(gtk_window_get_resizable(h.window));
  GdkWMDecoration decor{};
  // What the window asked of the window manager, read back from the X server.
  if (gdk_window_get_decorations(gtk_widget_get_window(GTK_WIDGET(h.window)), &decor)) {
    EXPECT_EQ(static_cast<int>(decor), 0);
  }
  EXPECT_STREQ(gtk_window_get_title(h.window), "Morvane Launcher");
  EXPECT_EQ(js(h.view, "return [innerWidth, innerHeight]"), "[1200,678]");
}

void check_policy(Harness& h) {
  EXPECT_EQ(js(h.view, "return location.origin + location.pathname"),
            "\"morvane://localhost/index.html\"");
  // The page's own module ran: it asked for the overview.
  EXPECT_TRUE(pump_until([&] { return h.called("overview"); }));
  // An inline script is refused by the policy.
  EXPECT_EQ(js(h.view, R"(
      const seen = new Promise((resolve) =>
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective),
                                    {once: true}));
      const s = document.createElement('script');
      s.textContent = 'window.inlineRan = true';
      document.head.appendChild(s);
      return [await seen, window.inlineRan === undefined];)"),
            "[\"script-src-elem\",true]");
  // Images come from the store too (those in the document, once loaded).
  EXPECT_EQ(js(h.view, R"(
      await Promise.all([...document.images].map((i) => i.decode().catch(() => null)));
      return [...document.images].filter((i) => i.naturalWidth === 0).map((i) => i.src);)"),
            "[]");
  EXPECT_EQ(js(h.view, "return typeof window.__morvane.invoke"), "\"function\"");
  EXPECT_EQ(js(h.view, "return Object.isFrozen(window.__morvane)"), "true");
}

void check_bridge(Harness& h) {
  EXPECT_EQ(js(h.view, "return await window.__morvane.invoke('path_is_ascii', {path: 'abc'})"),
            "true");
  EXPECT_EQ(js(h.view, "return await window.__morvane.invoke('path_is_ascii', {path: 'Игры'})"),
            "false");
  EXPECT_EQ(js(h.view,
               "try { await window.__morvane.invoke('Path_is_ascii', {}) } catch (e) { return e }"),
            "\"command Path_is_ascii not found\"");
  EXPECT_EQ(js(h.view,
               "try { await window.__morvane.invoke('path_is_ascii', {path: 1}) } catch (e) { "
               "return typeof e }"),
            "\"string\"");
  // A command's own failure arrives as its CmdError object.
  EXPECT_EQ(js(h.view,
               "try { await window.__morvane.invoke('uninstall_game', {withSaves: false}) } catch "
               "(e) { return e.code }"),
            "\"E_NO_DIR\"");

  // Operations the page is not granted, sent past the bridge straight to the handler.
  EXPECT_EQ(
      js(h.view, R"(
      const raw = (name) => window.webkit.messageHandlers.morvane.postMessage(
          JSON.stringify({kind: 'operation', name, args: '{}'})).then((a) => JSON.parse(a).error);
      return [await raw('window.set_title'), await raw('dialog.open'), await raw('updater.check')];)"),
      R"(["window.set_title not allowed","dialog.open not allowed","updater.check not allowed"])");
  EXPECT_EQ(
      js(h.view,
         "return JSON.parse(await window.webkit.messageHandlers.morvane.postMessage('{')).ok"),
      "false");
}

void check_event(Harness& h) {
  EXPECT_EQ(js(h.view, R"(
      window.got = [];
      const id = await window.__morvane.listen('task-done', (p) => window.got.push(p));
      return typeof id;)"),
            "\"number\"");
  ASSERT_TRUE(
      h.app->emit("task-done", R"({"kind":"verify","ok":true,"error":null,"summary":"x"})"));
  EXPECT_TRUE(pump_until([&] { return js(h.view, "return window.got.length") == "1"; }));
  EXPECT_EQ(js(h.view, "return JSON.stringify(window.got[0])"),
            R"("{\"kind\":\"verify\",\"ok\":true,\"error\":null,\"summary\":\"x\"}")");
}

void check_dialogs(Harness& h) {
  // An alert answers before the box is closed.
  EXPECT_EQ(
      js(h.view, "return await window.__morvane.dialog.message('%s <b>готово</b>', {title: 'T'})"),
      "undefined");
  GtkDialog* box = message_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box_text(box), "%s <b>готово</b>");
  gtk_dialog_response(box, GTK_RESPONSE_OK);

  // A confirmation answers once the player chose, true only for OK.
  for (auto [response, expected] : {std::pair{GTK_RESPONSE_OK, "true"},
                                    {GTK_RESPONSE_CANCEL, "false"},
                                    {GTK_RESPONSE_DELETE_EVENT, "false"}}) {
    js(h.view, R"(window.answer = 'pending';
                  window.__morvane.dialog.confirm('Удалить игру?', {kind: 'warning'})
                      .then((ok) => { window.answer = ok; });)");
    ASSERT_TRUE(pump_until([&] { return message_box() != nullptr; }));
    EXPECT_EQ(js(h.view, "return window.answer"), "\"pending\"");
    gtk_dialog_response(message_box(), response);
    EXPECT_TRUE(pump_until([&] { return js(h.view, "return window.answer") == expected; }))
        << expected;
  }
}

// Whether the picture holds more than one colour: the page has been painted.
bool painted(GdkPixbuf* p) {
  const guchar* px = gdk_pixbuf_read_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p), channels = gdk_pixbuf_get_n_channels(p);
  for (int y = 0; y < gdk_pixbuf_get_height(p); y += 7)
    for (int x = 0; x < gdk_pixbuf_get_width(p); x += 7)
      for (int c = 0; c < 3; ++c)
        if (px[y * stride + x * channels + c] != px[c]) return true;
  return false;
}

// Navigation away from the app's origin and new windows are refused.
void check_navigation(Harness& h) {
  EXPECT_EQ(js(h.view, "return window.open('/index.html') === null"), "true");
  js(h.view, "window.stay = true; location.href = 'https://evil.example/'; return 0");
  // A scheduled navigation is asked for within a few round trips of the page.
  for (int i = 0; i < 5; ++i) js(h.view, "await new Promise((r) => setTimeout(r, 0))");
  EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(h.view); }));
  EXPECT_STREQ(webkit_web_view_get_uri(h.view), "morvane://localhost/index.html");
  EXPECT_EQ(js(h.view, "return window.stay === true"), "true");
}

// The native folder picker, answered as a player would: a folder, then Cancel.
void check_folder_picker(Harness& h) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  for (bool choose : {true, false}) {
    bool answered = false;
    std::optional<std::string> chosen;
    h.app->pick_folder([&](std::optional<std::string> f) {
      chosen = std::move(f);
      answered = true;
    });
    GtkFileChooser* picker = nullptr;
    ASSERT_TRUE(pump_until([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l != nullptr; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
          picker = GTK_FILE_CHOOSER(l->data);
      g_list_free(all);
      return picker != nullptr;
    }));
    EXPECT_EQ(gtk_file_chooser_get_action(picker), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(answered);
    if (choose) {
      gtk_file_chooser_set_filename(picker, folder.c_str());
      ASSERT_TRUE(pump_until([&] {
        gchar* f = gtk_file_chooser_get_filename(picker);
        bool set = f != nullptr && folder == f;
        g_free(f);
        return set;
      }));
    }
    gtk_dialog_response(GTK_DIALOG(picker), choose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return answered; }));
    EXPECT_EQ(chosen, choose ? std::optional<std::string>(folder) : std::nullopt);
  }
}

void save_screenshot(Harness& h) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(h.window));
  GdkPixbuf* shot = nullptr;
  // The web view paints a little after the page has loaded.
  EXPECT_TRUE(pump_until([&] {
    if (shot != nullptr) g_object_unref(shot);
    js(h.view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    shot = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    return shot != nullptr && painted(shot);
  }));
  ASSERT_NE(shot, nullptr);
  std::filesystem::create_directories(
      std::filesystem::path(MORVANE_SMOKE_SCREENSHOT).parent_path());
  GError* err = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, MORVANE_SMOKE_SCREENSHOT, "png", &err, nullptr))
      << (err ? err->message : "");
  g_object_unref(shot);
}

TEST(Window, SmokeUnderXvfb) {
  Harness h;
  WebShellOptions options;
  options.exit_on_close = false;
  options.on_created = [&](GtkWindow* w, WebKitWebView* v) {
    h.window = w;
    h.view = v;
  };
  WebShell shell(options);
  auto config = shell.generate_config();
  ASSERT_TRUE(config.ok()) << config.error();

  AppBuilder builder;
  builder.register_dialog_service();
  builder.manage(std::make_shared<AppState>(quiet_settings()));
  builder.invoke_handler([&](App& app, CommandCall& call) {
    {
      std::lock_guard lock(h.mu);
      h.commands.insert(call.name);
    }
    return invoke_handler(app, call);
  });
  bool page_closed = false;
  builder.setup_hook([&](App& app) -> ShellStatus {
    h.app = &app;
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* h = static_cast<Harness*>(data);
          bool loaded = pump_until([&] { return !webkit_web_view_is_loading(h->view); });
          EXPECT_TRUE(loaded);
          if (loaded) {
            check_window(*h);
            check_policy(*h);
            check_bridge(*h);
            check_event(*h);
            save_screenshot(*h);
            check_dialogs(*h);
            check_folder_picker(*h);
            check_navigation(*h);
          }
          // The page's own close: the window goes and the loop ends.
          js(h->view, "window.__morvane.window.close(); return 0");
          return G_SOURCE_REMOVE;
        },
        &h);
    return {};
  });
  auto ran = shell.run(std::move(builder), std::move(config).value());
  ASSERT_TRUE(ran.ok()) << ran.error();
  page_closed = true;
  EXPECT_TRUE(page_closed);
}

// Closing the window ends the process at once with 0, even while a task runs
// that would never end: run here in a child process of this same program.
TEST(Window, CloseEndsTheProcessAtOnce) {
  if (std::getenv("MORVANE_SMOKE_CHILD") != nullptr) {
    WebShell shell;  // the shipped behaviour: exit on close
    auto config = shell.generate_config();
    ASSERT_TRUE(config.ok());
    AppBuilder builder;
    builder.manage(std::make_shared<AppState>(quiet_settings()));
    builder.invoke_handler(invoke_handler);
    builder.setup_hook([](App& app) -> ShellStatus {
      app.runtime().spawn([](std::stop_token) {
        for (;;) std::this_thread::sleep_for(1h);
      });
      return app.window(kMainWindow, WindowOp::Close);
    });
    (void)shell.run(std::move(builder), std::move(config).value());
    std::_Exit(3);  // the loop ended without ending the process
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = "MORVANE_SMOKE_CHILD=1 '" + self +
                          "' --gtest_filter=Window.CloseEndsTheProcessAtOnce >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace morvane::launcher
