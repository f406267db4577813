/*
 * Runs the launcher's window on Linux with GTK and WebKitGTK. WebShell::run checks the
 * configuration, builds one WebApp, creates and starts its window and then stays in the GTK main
 * loop. The page is served from the asset store over the app's own URI scheme, and its messages
 * travel through the script message handler to PageBridge and back as JSON envelopes. Application
 * code may call in from other threads; such calls are carried to the main thread by
 * on_main_thread, which is where the GTK and WebKit objects are used.
 */
#include "web_shell_linux.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "build_values.h"
#include "morvane-engine/log.h"
#include "morvane-shell/resolver.h"

namespace morvane::launcher {
namespace {

constexpr std::string_view kLogTarget = "morvane_shell";
// The thread that runs the GTK main loop; set before the loop starts.
std::thread::id main_thread_id;
// The signal connected in create() repeats this name after its double colon; the two must agree or
// no message arrives.
constexpr const char* kHandlerName = "morvane";
// The bridge keeps the page's listeners; this only hands it one event.
constexpr const char* kDeliverEvent = "window.__morvaneEvent(event, payload);";

// G_CALLBACK is a macro, which lambdas with commas in them cannot pass through.
template <class F>
GCallback as_callback(F* f) {
  // The cast drops the function's type, so nothing checks that a handler's parameters fit its
  // signal; that has to be right at each connect call.
  return reinterpret_cast<GCallback>(f);
}

// The last mouse press on the view, as GTK wants it for a window drag. Button 0 means none has
// been seen yet.
struct Press {
  guint button = 0;
  gdouble x_root = 0;
  gdouble y_root = 0;
  guint32 time = 0;
};

// Plays two parts: App for the application, callable from other threads, and PageOps for the
// bridge, called on the main thread. The App methods that touch the window hop threads first; the
// PageOps methods use it directly and so must not be called from elsewhere.
class WebApp final : public App, public PageOps {
 public:
  WebApp(AppBuilder builder, const DesktopShellConfig& config, const WebShellOptions& options)
      : builder_(std::move(builder)),
        config_(config),
        options_(options),
        bridge_(config.context.permissions, builder_.handler) {}

  // ---- App: any thread ----
  AppState& state() override { return *builder_.state; }
  Runtime& runtime() override { return runtime_; }
  std::string package_version() const override { return config_.version; }
  std::shared_ptr<UpdateService> update_service() override { return builder_.update_service; }

  ShellStatus emit(std::string_view event, std::string payload_json) override {
    // Spares the main loop when nobody listens. The bridge locks its table, so this test may run
    // on the calling thread.
    if (!bridge_.has_listener(event)) return {};
    // The closure owns copies of both texts, because it may run after the caller has returned.
    on_main_thread([this, event = std::string(event), payload = std::move(payload_json)] {
      if (view_ == nullptr) return;
      GVariantDict args;
      g_variant_dict_init(&args, nullptr);
      // Event and payload go in as named string arguments matching the names in kDeliverEvent.
      // They are never spliced into the script text, so they need no escaping.
      g_variant_dict_insert(&args, "event", "s", event.c_str());
      g_variant_dict_insert(&args, "payload", "s", payload.c_str());
      webkit_web_view_call_async_javascript_function(view_, kDeliverEvent, -1,
                                                     g_variant_dict_end(&args), nullptr, nullptr,
                                                     nullptr, nullptr, nullptr);
    });
    return {};
  }

  ShellStatus window(std::string_view label, WindowOp op) override {
    // There is one window, so any other label is an error, reported at once on the calling thread.
    if (label != kMainWindow)
      return quillet::fail(std::string("window not found: ") + std::string(label));
    // From another thread this just queues the operation, so the success returned below means
    // accepted, not done.
    on_main_thread([this, op] {
      if (window_ == nullptr) return;
      switch (op) {
        case WindowOp::Minimize:
          gtk_window_iconify(window_);
          break;
        case WindowOp::Unminimize:
          gtk_window_deiconify(window_);
          break;
        case WindowOp::Focus:
          gtk_window_present(window_);
          break;
        case WindowOp::Close:
          gtk_window_close(window_);
          break;
      }
    });
    return {};
  }

  void pick_folder(std::function<void(std::optional<std::string>)> done) override {
    on_main_thread([this, done = std::move(done)]() mutable {
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          "Выберите папку", window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Выбрать", "Отмена");
      // A C signal carries one plain pointer, so the callback is put on the heap and passed as the
      // user data.
      auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
      g_signal_connect(chooser, "response",
                       as_callback(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         // Takes the callback back from the raw pointer, so it is freed when the
                         // handler ends.
                         std::unique_ptr<std::function<void(std::optional<std::string>)>> cb(
                             static_cast<std::function<void(std::optional<std::string>)>*>(data));
                         std::optional<std::string> chosen;
                         // Cancelling or closing the chooser leaves the optional empty, and the
                         // callback still runs.
                         if (response == GTK_RESPONSE_ACCEPT) {
                           if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                             chosen = name;
                             g_free(name);
                           }
                         }
                         // Drops the reference held since the chooser was made. With the chooser
                         // gone the handler cannot run a second time on the freed callback.
                         g_object_unref(d);
                         (*cb)(std::move(chosen));
                       }),
                       cb);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }

  void message_dialog(MessageDialog dialog, std::function<void(bool)> done) override {
    on_main_thread([this, dialog = std::move(dialog), done = std::move(done)]() mutable {
      GtkMessageType type = dialog.kind == MessageDialog::Kind::Error     ? GTK_MESSAGE_ERROR
                            : dialog.kind == MessageDialog::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                          : GTK_MESSAGE_INFO;
      // Any other value of buttons falls through to a single OK, as any other kind above falls
      // through to the info type.
      GtkButtonsType buttons =
          dialog.buttons == MessageDialog::Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL
          : dialog.buttons == MessageDialog::Buttons::YesNo  ? GTK_BUTTONS_YES_NO
                                                             : GTK_BUTTONS_OK;
      show_box(dialog.title, dialog.text, type, buttons, std::move(done));
    });
  }

  // ---- PageOps: main thread ----
  void minimize() override { gtk_window_iconify(window_); }
  void close() override { gtk_window_close(window_); }
  bool start_dragging() override {
    // The page's message says nothing about the mouse, so the drag uses the press recorded by the
    // button-press-event handler. Without one there is nothing to start from, and the bridge turns
    // false into a refusal.
    if (last_press_.button == 0) return false;
    gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button),
                               static_cast<gint>(last_press_.x_root),
                               static_cast<gint>(last_press_.y_root), last_press_.time);
    return true;
  }
  void show_message(const DialogArgs& args, std::function<void(bool)> done) override {
    GtkMessageType type = args.kind == DialogKind::Error     ? GTK_MESSAGE_ERROR
                          : args.kind == DialogKind::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
    show_box(args.title, args.text, type, args.confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
             std::move(done));
  }

  // ---- the window: main thread ----
  void create();
  void start();

 private:
  void show_box(const std::string& title, const std::string& text, GtkMessageType type,
                GtkButtonsType buttons, std::function<void(bool)> done);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void allow_automation(WebKitWebContext* context);
  bool scripted_answer(const std::string& text, GtkButtonsType buttons,
                       std::function<void(bool)>& done);
  void serve(WebKitURISchemeRequest* request);
  bool allow_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

  // Must stay declared before bridge_: members are initialised in this order, and bridge_ is built
  // from builder_.handler.
  AppBuilder builder_;
  // A reference, so the configuration must live as long as this object; run() sees to that by
  // releasing it from its unique_ptr.
  const DesktopShellConfig& config_;
  WebShellOptions options_;
  PageBridge bridge_;
  ThreadRuntime runtime_;
  // Null until create() has run, as is view_; closures sent through on_main_thread by emit and
  // window test for that.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Press last_press_;
};

void WebApp::allow_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   as_callback(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer self) {
                     // The driver's browsing context is the one window there is.
                     g_signal_connect(session, "create-web-view",
                                      as_callback(+[](WebKitAutomationSession*,
                                                      gpointer self) -> WebKitWebView* {
                                        // Read when the driver asks, not when the signal is
                                        // connected, because allow_automation runs before the view
                                        // exists.
                                        return static_cast<WebApp*>(self)->view_;
                                      }),
                                      self);
                   }),
                   this);
}

// A web driver cannot press the buttons of a native box, so under automation the box is
// not shown: an OK-only box answers at once, a question takes the next scripted answer
// ("ok"/"yes" or anything else), Cancel when none is left.
bool WebApp::scripted_answer(const std::string& text, GtkButtonsType buttons,
                             std::function<void(bool)>& done) {
  // False leaves done untouched, so show_box can still hand it to a real box. True means done has
  // already been called.
  if (!options_.automation) return false;
  static std::mutex mutex;
  // The list is read from the environment once, at the first dialog under automation, and is used
  // up from the front by later questions.
  static std::vector<std::string> answers = [] {
    std::vector<std::string> list;
    const char* v = std::getenv("MORVANE_TEST_DIALOG_ANSWERS");
    std::string s = v != nullptr ? v : "";
    // For ok,no the first round takes ok and moves start to 3, the second takes no and moves it to
    // 6, past the size of 5. A trailing comma adds an empty answer, which counts as Cancel. An
    // empty variable gives no answers.
    for (std::size_t start = 0; start <= s.size() && !s.empty();) {
      std::size_t comma = s.find(',', start);
      if (comma == std::string::npos) comma = s.size();
      list.push_back(s.substr(start, comma - start));
      start = comma + 1;
    }
    return list;
  }();
  bool yes = true;
  if (buttons != GTK_BUTTONS_OK) {
    std::lock_guard lock(mutex);
    // The front answer is judged before it is removed; with an empty list this is false. OK-only
    // boxes skip the block and use up no answer.
    yes = !answers.empty() && (answers.front() == "ok" || answers.front() == "yes");
    if (!answers.empty()) answers.erase(answers.begin());
  }
  log::info(kLogTarget, "dialog under automation: {} -> {}", text, yes ? "ok" : "cancel");
  done(yes);
  return true;
}

void WebApp::show_box(const std::string& title, const std::string& text, GtkMessageType type,
                      GtkButtonsType buttons, std::function<void(bool)> done) {
  if (scripted_answer(text, buttons, done)) return;
  // The text is data: passed through "%s", never as a format or markup.
  GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons,
                                          "%s", text.c_str());
  // The product name stands in for an empty title. It is a view passed as a C string, so its text
  // must end in a null byte, as a literal's does.
  gtk_window_set_title(GTK_WINDOW(box), title.empty() ? config_.context.identity.product_name.data()
                                                      : title.c_str());
  auto* cb = new std::function<void(bool)>(std::move(done));
  // The box is not waited for: show_box returns at once and the main loop goes on. The callback
  // travels on the heap as it does in pick_folder.
  g_signal_connect(box, "response", as_callback(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> cb(
                         static_cast<std::function<void(bool)>*>(data));
                     // Destroyed before the callback runs, so the box is gone if the callback
                     // opens another. Closing the box by its frame gives neither OK nor Yes and so
                     // counts as false.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*cb)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                   }),
                   cb);
  gtk_widget_show(box);
}

// A reply to one message of the page, returned on the main thread.
struct PendingReply {
  // Both pointers hold a reference of their own, taken in on_message and dropped once the reply
  // has been returned.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void WebApp::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The references keep the reply and its script context alive after the signal handler returns,
  // since a command may answer much later and from another thread.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  // AnswerFn can be copied, so the flag is shared by all copies. A second answer would otherwise
  // use the pending reply after it was deleted.
  std::shared_ptr<std::atomic<bool>> once = std::make_shared<std::atomic<bool>>(false);
  AnswerFn answer = [pending, once](std::string envelope) {
    if (once->exchange(true)) return;
    // Script values are made on the main thread, whichever thread answers.
    on_main_thread([pending, envelope = std::move(envelope)] {
      // Built from a byte count, so the length does not depend on a terminating null byte.
      GBytes* bytes = g_bytes_new(envelope.data(), envelope.size());
      JSCValue* v = jsc_value_new_string_from_bytes(pending->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
      delete pending;
    });
  };
  // Even a message of the wrong type gets an envelope, so the page's promise is settled.
  if (!jsc_value_is_string(value)) return answer(answer_refusal("bridge messages are JSON texts"));
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  // The origin comes from the address the view shows when the message arrives, not from the
  // message, so the page cannot name its own. A missing address gives an empty origin.
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string origin = origin_of(uri != nullptr ? uri : "");
  bridge_.handle(*this, *this, Caller{kMainWindow, origin}, message, std::move(answer));
}

void WebApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The scheme alone is not enough: a request under it with another host is refused here, before
  // the store is asked.
  if (origin_of(uri != nullptr ? uri : "") != kAppOrigin) {
    GError* e =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the app's origin");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // Given the path alone, without the query, so a query string does not change which asset is
  // found.
  auto asset = resolve_asset(*config_.context.assets, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The body moves to the heap and the GBytes borrows its memory without copying. The free
  // function deletes the string when the last reference to the bytes is gone.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The stream keeps the bytes and the response keeps the stream, so the local references can go
  // now.
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  // Set for HTML assets; resolve_asset leaves the policy empty for other files.
  if (asset->policy)
    soup_message_headers_append(headers, "Content-Security-Policy", asset->policy->c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Keeps the view on the app's own pages. New windows are refused, decisions about responses pass,
// and a navigation passes when its target has the app's origin. An address such as about:blank has
// no authority, so its origin is empty and it is refused.
bool WebApp::allow_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return false;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return true;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return origin_of(uri != nullptr ? uri : "") == kAppOrigin;
}

// Builds the web context, the bridge, the view and the window, in that order, because each is
// handed to the next. Nothing is shown or loaded yet; that is left to start().
void WebApp::create() {
  const WindowConfig& w = config_.context.windows.front();

  // Ephemeral: the page keeps nothing between runs, so the shell writes no data folder.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Has to be set before the context starts its first web process.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (options_.automation) allow_automation(context);
  webkit_web_context_register_uri_scheme(
      context, kAppScheme.data(),
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<WebApp*>(self)->serve(r); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes WebKit treat the app's pages as a secure context, as it does for https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Registered before the page loads, so the handler is there when the injected script first runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::morvane",
                   as_callback(+[](WebKitUserContentManager*, JSCValue* v,
                                   WebKitScriptMessageReply* r, gpointer self) -> gboolean {
                     static_cast<WebApp*>(self)->on_message(v, r);
                     // TRUE tells WebKit the message is taken; the reply may follow later because
                     // on_message holds a reference to it.
                     return TRUE;
                   }),
                   this);
  const std::string script(bridge_script());
  // Injected at document start, so the bridge exists before the page's own scripts run. Frames
  // inside the page do not get it.
  WebKitUserScript* bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, w.scripts);
  webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // Context and content manager can be set just while the view is being constructed, hence
  // g_object_new with properties. The view holds its own references, so the local ones are dropped
  // afterwards.
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings,
                                   "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  g_signal_connect(view_, "decide-policy",
                   as_callback(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                   WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                     // FALSE leaves the decision to WebKit's default handling. A refusal has to be
                     // made explicit with ignore, and TRUE then stops the default.
                     if (static_cast<WebApp*>(self)->allow_navigation(d, t)) return FALSE;
                     webkit_policy_decision_ignore(d);
                     return TRUE;
                   }),
                   this);
  // Returning no widget means a script's request for a new window opens nothing.
  g_signal_connect(view_, "create",
                   as_callback(+[](WebKitWebView*, WebKitNavigationAction*,
                                   gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(
      view_, "permission-request",
      as_callback(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
        // Requests for things like location, camera or notifications are denied without asking the
        // player.
        webkit_permission_request_deny(r);
        return TRUE;
      }),
      nullptr);
  if (!options_.developer_tools)
    g_signal_connect(view_, "context-menu",
                     as_callback(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  // The end of the web process is logged and nothing more: the window stays and the page is not
  // reloaded.
  g_signal_connect(
      view_, "web-process-terminated",
      as_callback(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        log::error(kLogTarget, "web process ended ({})", static_cast<int>(reason));
      }),
      nullptr);
  g_signal_connect(
      view_, "button-press-event",
      as_callback(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
        static_cast<WebApp*>(self)->last_press_ = {e->button, e->x_root, e->y_root, e->time};
        // FALSE passes the press on to the page; the handler just notes it for start_dragging.
        return FALSE;
      }),
      this);
  // The view registers itself as a drop target; removing that keeps a dropped file from reaching
  // the page.
  if (!w.file_drops) gtk_drag_dest_unset(GTK_WIDGET(view_));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, w.title.data());
  gtk_window_set_decorated(window_, w.decorations);
  gtk_window_set_resizable(window_, w.resizable);
  gtk_window_set_default_size(window_, w.width, w.height);
  // A size request is a minimum, so the window cannot be made smaller than its starting size, 1200
  // by 678 for the main window.
  gtk_widget_set_size_request(GTK_WIDGET(view_), w.width, w.height);
  if (w.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(window_, w.skip_taskbar);
  gtk_window_set_accept_focus(window_, w.focusable);
  // The window takes over the view's floating reference and owns it from here on.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Closing by the title bar, by the page and by WindowOp::Close all meet here, since
  // gtk_window_close raises the same event.
  g_signal_connect(window_, "delete-event",
                   as_callback(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     // No own code runs at shutdown: running tasks are cut off, not joined.
                     if (static_cast<WebApp*>(self)->options_.exit_on_close) _exit(0);
                     // Ends gtk_main, so run() returns to its caller. TRUE keeps GTK from
                     // destroying the window, so window_ and view_ stay valid for closures still
                     // to come.
                     gtk_main_quit();
                     return TRUE;
                   }),
                   this);
  // The hook gets both widgets fully set up, before anything is shown or loaded.
  if (options_.on_created) options_.on_created(window_, view_);
}

void WebApp::start() {
  const WindowConfig& w = config_.context.windows.front();
  if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (w.focus) gtk_window_present(window_);
  // The page path has to start with a slash, because it is joined directly to the origin.
  const std::string uri = std::string(kAppOrigin) + std::string(w.page);
  webkit_web_view_load_uri(view_, uri.c_str());
  // The set-up hook runs once the loop has started.
  g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* app = static_cast<WebApp*>(self);
        // The hook is optional, and its failure is logged without stopping the launcher. It runs
        // on the main thread, so a slow one holds up the window.
        if (app->builder_.setup) {
          auto r = app->builder_.setup(*app);
          if (!r) log::error(kLogTarget, "set-up hook: {}", r.error());
        }
        // Removes the idle source, so the hook runs once.
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace

// On the main thread the function runs before this returns; from elsewhere it is queued and runs
// later, so callers must not count on its effects yet. It relies on main_thread_id, which run()
// sets before building the application.
void on_main_thread(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread_id) {
    fn();
    return;
  }
  // Always queued: g_main_context_invoke would run `fn` right here on this
  // thread whenever the main thread is between two iterations of its loop.
  auto* f = new std::function<void()>(std::move(fn));
  // Default priority puts the call ahead of ordinary idle work such as redrawing. The destroy
  // callback frees the function after its one run, or when the source is removed without running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      f, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

WebShell::WebShell(WebShellOptions options) : options_(std::move(options)) {}

quillet::Result<std::unique_ptr<ShellConfig>, std::string> WebShell::generate_config() {
  auto config = std::make_unique<DesktopShellConfig>();
  config->context = generated_context(embedded_assets());
  // Copies of the context's name and version, so these strings do not depend on the views they
  // came from.
  config->package_name = std::string(config->context.package.name);
  config->version = std::string(config->context.package.version_text);
  return std::unique_ptr<ShellConfig>(std::move(config));
}

// Must be called on the thread that is to own the GTK loop. The checks come first, so a failure
// returns an error before any window exists; after that the call blocks until the loop ends.
ShellStatus WebShell::run(AppBuilder builder, std::unique_ptr<ShellConfig> config) {
  auto* desktop = dynamic_cast<DesktopShellConfig*>(config.get());
  if (desktop == nullptr) return quillet::fail(std::string("not a desktop shell configuration"));
  // create() and start() take windows.front(), which needs at least one entry.
  if (desktop->context.windows.empty()) return quillet::fail(std::string("no window configured"));
  if (!builder.state || !builder.handler)
    return quillet::fail(std::string("no state or command handler"));
  if (!gtk_init_check(nullptr, nullptr))
    return quillet::fail(std::string("cannot open the display"));
  // Set before the application is built, because on_main_thread compares against it from then on.
  main_thread_id = std::this_thread::get_id();
  // The application lives for the rest of the process: it is never dropped.
  auto* app = new WebApp(std::move(builder), *desktop, options_);
  // Gives up ownership without freeing: the application refers to this object, so letting the
  // unique_ptr delete it on return would leave that reference dangling.
  auto* kept = config.release();
  app->create();
  app->start();
  gtk_main();
  // The process ends here without running destructors or exit handlers, should the loop have ended
  // by a way other than the close handler.
  if (options_.exit_on_close) _exit(0);
  (void)kept;
  return {};
}

// Automation needs both the build flag and the environment variable, so a build without the flag
// ignores the variable.
std::unique_ptr<ShellPlatform> make_desktop_shell() {
  WebShellOptions options;
  options.developer_tools = build::kDeveloperTools;
  // The web driver names its inspector address when it starts the program.
  options.automation = build::kAutomation && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  return std::make_unique<WebShell>(std::move(options));
}

}  // namespace morvane::launcher
