/*
 * Runs the app's windows on GTK 3, each holding one WebKit view that loads its page from the
 * built-in assets under the app's own scheme. Calls from a page enter through the script message
 * handler and go to the router; events and terminal output go the other way as script calls, which
 * wait until the page has loaded. The window table, open dialogs and theme live in Impl and are
 * used on the main thread, to which wake_main brings work from elsewhere. run starts the loop, and
 * its startup signal prepares scheme, shim and menu before the `started` hook runs.
 */
#include "app/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <pango/pangocairo.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/assets/assets.hpp"
#include "app/shell/config.hpp"

namespace brelk::app {

namespace {

// Adds no line break, so the text must bring its own.
void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Takes the error over and frees it, so the caller must not use it afterwards. Null is allowed and
// reads as "unknown error".
std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The Content-Security-Policy of every asset: the page's own scripts only, never an inline or a
// remote one. index.html carries the same text in its meta element, so the two never differ.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'";

// A reply of the command bridge, answered at most once on the main thread.
class BridgeReply {
 public:
  // Both objects belong to WebKit for the length of the signal, while the answer may come much
  // later, so each gets a reference that release gives back.
  BridgeReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  // Runs when the last holder lets go. If the command was dropped without an answer, the page's
  // call fails with an error here instead of waiting for good. After answer has run, reply_ is
  // null and nothing is sent a second time.
  ~BridgeReply() {
    if (!shell_.on_main_thread()) return;  // the loop has ended: the page is gone with it
    if (reply_) webkit_script_message_reply_return_error_message(reply_, "the command was dropped");
    release();
  }

  // The page receives an object with one member: {"ok": value} for a result, {"err": error} for a
  // failure. A refused command therefore still counts as a reply for WebKit, and the page has to
  // look at the member to tell the two apart.
  void answer(const Answer& answer) {
    if (!reply_) return;
    json::Value out = json::Value::object();
    if (answer) out["ok"] = *answer;
    else out["err"] = answer.error();
    const std::string text = json::dump(out);
    JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
  }

 private:
  // Setting both pointers to null is what makes a second answer, or the destructor after an
  // answer, do nothing.
  void release() {
    if (reply_) webkit_script_message_reply_unref(reply_);
    if (context_) g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }
  GtkShell& shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// The GTK side of the shell. Its static functions are signal handlers that get the Impl or one
// View as their data pointer, so both must stay at their address while the signals can fire; the
// maps and vectors therefore hold unique_ptr, whose target does not move when they grow.
struct GtkShell::Impl {
  // A call of the page's script functions, held until the page has loaded.
  struct Call {
    std::string body;
    // Sinking turns the floating reference of a fresh variant into an owned one. ~View, on_load
    // and on_web_gone each release it when they take the call out of the queue.
    GVariant* args = nullptr;  // owned (sunk)
    std::string what;
  };
  // One window with its web view. It is made in create, owned by `views` under its label and freed
  // in on_destroy, so code that runs later from the loop keeps the label and looks the view up
  // again.
  struct View {
    Impl* impl = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* web = nullptr;
    // Until its page has loaded (and its scripts listen) a window's events and output wait here,
    // in their order; sent earlier they would reach the empty document before it.
    bool loaded = false;
    std::vector<Call> waiting;
    // The frame the window had when it last showed. Once hidden, GTK answers a frame of its own
    // making (where it would place the window again, not where the user left it), so the frame
    // of a hidden window is this one.
    std::optional<std::array<int, 4>> shown;
    // The page's address, and whether its web process ended: then nothing is sent to it until
    // its page loads again from its start. The times of the last losses (monotonic, in us).
    std::string uri;
    bool lost = false;
    std::vector<gint64> losses;
    // Null unless the "page ended" notice is open, which keeps a second one from opening beside
    // it.
    GtkWidget* notice = nullptr;
    ~View() {
      for (auto& c : waiting) g_variant_unref(c.args);
    }
  };
  // Kept in `dialogs` from main_alert until on_dialog erases it. The "response" signal carries a
  // pointer to it, so it has to outlive the open widget.
  struct Dialog {
    Impl* impl = nullptr;
    GtkWidget* widget = nullptr;
    std::move_only_function<void(bool)> answer;
  };
  struct Picker {
    Impl* impl = nullptr;
    GtkFileChooserNative* chooser = nullptr;
    std::move_only_function<void(std::optional<std::string>)> answer;
  };

  explicit Impl(GtkShell& s) : shell(s) {}

  GtkShell& shell;
  GtkApplication* app = nullptr;
  // Counts the activate signals, so that the one that belongs to the start can be told from later
  // ones.
  int activations = 0;
  std::string shim;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views;
  std::unique_ptr<GtkMenuBuilder> menus;
  std::vector<std::unique_ptr<Dialog>> dialogs;
  std::vector<std::unique_ptr<Picker>> pickers;
  std::vector<guint> signal_sources;
  // The cookie of the logout inhibition, or 0 while none is held.
  guint inhibit = 0;
  // The theme last asked for. `none` means that the windows follow the desktop, and
  // on_scheme_changed reacts in that case alone.
  Theme app_theme = Theme::none;
  // The desktop's interface settings (its colour scheme), when the machine has their schema.
  GSettings* desktop = nullptr;

  // Null when no window has the label. A window can close between two calls, so callers ask again
  // instead of keeping the pointer.
  View* view(std::string_view label) {
    auto found = views.find(label);
    return found == views.end() ? nullptr : found->second.get();
  }

  // ---- application ----

  static void on_startup(GApplication*, gpointer data) {
    // GTK has initialised itself in its own startup handler, which runs before connected ones. The
    // `started` hook comes last, so the windows it makes find the shim, the scheme and the menu
    // builder's application in place.
    auto* impl = static_cast<Impl*>(data);
    impl->shell.become_main_thread();
    impl->setup();
    if (impl->shell.hooks_.started) impl->shell.hooks_.started();
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The first activation is the start itself; every later one is a second start of Brelk.
    if (impl->activations++ == 0) return;
    if (impl->shell.hooks_.run) impl->shell.hooks_.run(RunEvent::reopen);
  }

  static void on_shutdown(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->shell.hooks_.run) impl->shell.hooks_.run(RunEvent::exit);
    // The exit event goes out before the loop is marked as ended. Dialogs and pickers still open
    // are then dropped with their answers uncalled.
    impl->shell.end_loop();
    impl->dialogs.clear();
    impl->pickers.clear();
    if (impl->desktop) g_object_unref(impl->desktop);
    impl->desktop = nullptr;
  }

  // The desktop's settings, made once at the start and kept for the whole run: their "changed"
  // signal brings a change of the desktop's scheme to the windows while they follow the system.
  // Settings made anew for each read, and dropped after it, went on giving the scheme from
  // before a change, for good, in some runs of a loaded machine.
  void watch_desktop() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // g_settings_new ends the process when the schema is not installed, and reading an unknown key
    // does the same. Both are therefore looked up first, and without them `desktop` stays null.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) return;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
      desktop = g_settings_new("org.gnome.desktop.interface");
      g_signal_connect(desktop, "changed::color-scheme", G_CALLBACK(on_scheme_changed), this);
    }
    g_settings_schema_unref(schema);
  }

  static void on_scheme_changed(GSettings*, gchar*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Passing `none` again makes main_app_theme read the desktop's preference anew. With a fixed
    // light or dark theme the change is ignored.
    if (impl->app_theme == Theme::none) (void)impl->shell.main_app_theme(Theme::none);
  }

  static void on_query_end(GtkApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->shell.hooks_.run) impl->shell.hooks_.run(RunEvent::exit_requested);
  }

  static gboolean on_signal(gpointer data) {
    // GLib calls this from the main loop and not inside the real signal handler, so ordinary code
    // may run here. The hook is asked for an exit and nothing is ended here; the source stays, so
    // a second signal asks again.
    auto* impl = static_cast<Impl*>(data);
    if (impl->shell.hooks_.run) impl->shell.hooks_.run(RunEvent::exit_requested);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_wake(gpointer data) {
    // The source is removed after one run, so each wake_main call stands for one run_pending. The
    // data pointer is the shell itself, not the Impl as in the handlers around it.
    static_cast<GtkShell*>(data)->run_pending();
    return G_SOURCE_REMOVE;
  }

  void setup() {
    watch_desktop();
    if (auto text = assets::find("__shim.js")) shim = std::move(*text);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources.push_back(g_unix_signal_add(sig, on_signal, this));
    g_signal_connect(app, "query-end", G_CALLBACK(on_query_end), this);
    menus->set_app(app);
    WebKitWebContext* context = webkit_web_context_get_default();
    // The scheme has to be known before the first view loads a page. Registering it as secure as
    // well lets the pages use the web features that browsers keep for secure origins.
    webkit_web_context_register_uri_scheme(context, config::kScheme.data(), on_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config::kScheme.data());
#if BRELK_APP_TEST_MODE
    if (shell.automation_) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), this);
    }
#endif
  }

#if BRELK_APP_TEST_MODE
  // A WebDriver's session drives the main window's view (made once the setup has run).
  static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "brelk-app");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    View* main = static_cast<Impl*>(data)->view("main");
    return main ? main->web : nullptr;
  }
#endif

#if BRELK_APP_TEST_MODE
  // The mirror's line of each asset that a window's page asked for: {"served": path, "window": label}.
  void mirror_served(WebKitURISchemeRequest* request, const std::string& path) {
    // Effects may be absent, and then nothing is written. The line is written before the asset is
    // looked up, so a path that does not exist is reported too; the label stays empty when the
    // request belongs to no window in the table.
    Effects* effects = shell.effects();
    if (!effects) return;
    WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
    std::string label;
    for (auto& [name, v] : views) {
      if (v->web == web) label = name;
    }
    json::Ordered line = json::Ordered::object();
    line["served"] = path;
    line["window"] = label;
    effects->line(line);
  }
#endif

  // ---- menu ----

  // The web view of the focused window (the main window's when none has the focus).
  WebKitWebView* focused_view() {
    GtkWindow* active = app ? gtk_application_get_active_window(app) : nullptr;
    // The active window can be one without a view, such as a dialog. No entry matches then, and
    // the main window's view is used.
    for (auto& [label, v] : views) {
      if (active && GTK_WINDOW(v->window) == active) return v->web;
    }
    View* main = view("main");
    return main ? main->web : nullptr;
  }

  static void find_menubar(GtkWidget* widget, gpointer data) {
    auto** found = static_cast<GtkWidget**>(data);
    if (*found) return;
    if (GTK_IS_MENU_BAR(widget)) {
      *found = widget;
      return;
    }
    // gtk_container_forall also visits internal children, and GTK keeps an application window's
    // menu bar among those, where gtk_container_get_children would miss it. The first bar found
    // ends the search, since each later visit returns at once.
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_menubar, data);
  }

  // ---- pages ----

  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = fmt::format("{}://{}/", config::kScheme, config::kHost);
    // What follows the prefix is the asset's path, cut at the first '?' or '#':
    // "settings.html?tab=2" after the prefix gives "settings.html". An empty rest means the start
    // page.
    std::string path = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string();
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    if (path.empty()) path = "index.html";
#if BRELK_APP_TEST_MODE
    static_cast<Impl*>(data)->mirror_served(request, path);
#else
    (void)data;
#endif
    // Names that begin with "__" are internal, like the shim that setup reads, so a page that asks
    // for one gets the same "does not exist" as for an unknown path.
    auto body = path.starts_with("__") ? std::nullopt : assets::find(path);
    if (!body) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page %s does not exist", uri.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = body->size();
    // g_bytes_new copies the data, so the stream no longer depends on `body`, which ends with this
    // function while WebKit may still be reading.
    GBytes* bytes = g_bytes_new(body->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    const std::string type(assets::content_type(path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The type goes into the headers as well: with headers of its own the response shows the
    // page (fetch, workers) only what they hold.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
    // The response takes the headers over, which is why they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_bridge(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* view = static_cast<View*>(data);
    GtkShell& shell = view->impl->shell;
    // Shared, because the callback below and the function posted to the main thread both need it.
    // If neither ever answers, the last copy to go sends the error from its destructor.
    auto pending = std::make_shared<BridgeReply>(shell, reply, jsc_value_get_context(message));
    char* text = jsc_value_to_json(message, 0);
    // A null text is parsed as an empty one, which fails and ends in the "does not read" answer
    // below rather than in a crash.
    auto parsed = json::parse(text ? text : "");
    g_free(text);
    if (parsed && parsed->is_object() && parsed->contains("show") && (*parsed)["show"] == json::Value(true)) {
      // The page shows its own window; no command of the router, so no other window's.
      auto shown = shell.window_show(view->label);
      if (shown) pending->answer(json::Value(nullptr));
      else pending->answer(std::unexpected(json::Value(shown.error().message)));
      return TRUE;
    }
    Invocation call;
    // The window's name comes from the view that the handler was connected for, not from the
    // message, so a page cannot speak for another window.
    call.window = view->label;
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      pending->answer(std::unexpected(json::Value("the call of the page does not read")));
      return TRUE;
    }
    call.command = (*parsed)["cmd"].get<std::string>();
    // Missing and null arguments both leave call.args at its default.
    if (auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) call.args = *args;
    shell.invoke(std::move(call), [&shell, pending](Answer answer) mutable {
      // The answer can arrive on another thread, while WebKit objects may be touched on the main
      // one alone, so it is posted there. On the main thread it is given at once.
      if (shell.on_main_thread()) {
        pending->answer(answer);
        return;
      }
      (void)shell.post_main([pending, answer = std::move(answer)] { pending->answer(answer); });
    });
    return TRUE;
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      // A new load clears both flags: the window takes calls again, but they queue until the load
      // has finished. This is also what ends the lost state after a reload.
      view->loaded = false;
      view->lost = false;
      view->impl->shell.page_started(view->label);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      view->loaded = true;
      // The queue is moved out before sending and goes in the order it was filled. send_call takes
      // a reference of its own, so the one held since call_page is released after each call.
      auto waiting = std::move(view->waiting);
      view->waiting.clear();
      for (auto& c : waiting) {
        view->impl->send_call(view, c.body.c_str(), c.args, std::move(c.what));
        g_variant_unref(c.args);
      }
    }
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // FALSE leaves other decisions, such as those about responses, to WebKit's default.
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string prefix = fmt::format("{}://", config::kScheme);
    // A request for a new window is refused even for one of the app's own addresses, so a page
    // cannot open windows this way.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(prefix)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);  // the app's own pages only; links open elsewhere
    }
    return TRUE;
  }

  // The page's web process ended (a crash, or its memory limit): the daemon holds the state, so
  // the page is loaded again from its start and asks for everything as at a start. What was
  // queued for the lost page goes, and nothing more is sent to it. After three losses within a
  // minute a notice offers "Reload" instead of loading in a loop.
  static void on_web_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* view = static_cast<View*>(data);
    constexpr gint64 kMinute = 60 * G_USEC_PER_SEC;
    const gint64 now = g_get_monotonic_time();
    // Losses older than a minute no longer count. With losses at 0, 20 and 50 seconds the third
    // finds two others and stops the reloading; with 0, 20 and 70 the first is dropped, two
    // remain, and the page loads again.
    std::erase_if(view->losses, [&](gint64 at) { return now - at > kMinute; });
    view->losses.push_back(now);
    const bool again = view->losses.size() < 3;
    print(fmt::format("brelk: the page of the window {} ended ({}){}\n", view->label,
                      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash",
                      again ? ", so Brelk loads it again" : " for the third time within a minute"));
    view->lost = true;
    view->loaded = false;
    // Each waiting call owns its arguments, so they are released before the queue is emptied.
    for (auto& c : view->waiting) g_variant_unref(c.args);
    view->waiting.clear();
    if (again) {
      g_idle_add(reload_lost, new Lost{view->impl, view->label});
    } else {
      show_lost_notice(view);
    }
  }
  // On the main loop, out of the signal: the view is found again by its label, so a window
  // closed meanwhile is left alone.
  struct Lost {
    Impl* impl;
    std::string label;
  };
  static gboolean reload_lost(gpointer data) {
    std::unique_ptr<Lost> lost(static_cast<Lost*>(data));
    View* v = lost->impl->view(lost->label);
    // `lost` is cleared when a load starts. If it is false by now, the page is already loading
    // again and a second load would only restart it.
    if (v && v->lost) webkit_web_view_load_uri(v->web, v->uri.c_str());
    return G_SOURCE_REMOVE;
  }
  static void show_lost_notice(View* v) {
    if (v->notice) return;
    v->notice = gtk_message_dialog_new(GTK_WINDOW(v->window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                       GTK_BUTTONS_NONE, "%s", "The window's page ended three times within a minute.");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(v->notice), "%s",
        "Brelk stopped loading it again. Nothing the background process holds is lost: Reload shows it again.");
    gtk_window_set_title(GTK_WINDOW(v->notice), "The page ended");
    gtk_dialog_add_button(GTK_DIALOG(v->notice), "Reload", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(v->notice), GTK_RESPONSE_ACCEPT);
    g_signal_connect(v->notice, "response", G_CALLBACK(on_lost_notice), v);
    gtk_widget_show_all(v->notice);
  }
  static void on_lost_notice(GtkDialog* dialog, gint response, gpointer data) {
    auto* v = static_cast<View*>(data);
    // The notice is destroyed on each response, and the pointer is cleared so that a later loss
    // can open a new one. Without "Reload" the page stays lost and call_page goes on dropping what
    // is sent to it.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    v->notice = nullptr;
    if (response != GTK_RESPONSE_ACCEPT) return;
    // An asked-for reload starts the count anew; otherwise the next loss within the minute would
    // bring the notice straight back.
    v->losses.clear();
    webkit_web_view_load_uri(v->web, v->uri.c_str());
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    // The hook hears of the request before GTK acts on it. FALSE lets GTK destroy the window,
    // which leads to on_destroy, while TRUE keeps it.
    if (view->impl->shell.hooks_.window) view->impl->shell.hooks_.window(view->label, WindowEvent::close);
    // Only the settings window is really closed; the others stay for the next show.
    return view->label == "settings" ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* view = static_cast<View*>(data);
    Impl* impl = view->impl;
    // Copied, because erasing the entry frees the view that holds the label. The hook is called
    // last, so a lookup of the label inside it already finds no window.
    const std::string label = view->label;
    impl->shell.window_removed(label);
    impl->views.erase(label);
    if (impl->shell.hooks_.window) impl->shell.hooks_.window(label, WindowEvent::destroyed);
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    // The frame is noted before the hook runs, so whoever asks for it there gets the new one.
    // FALSE lets GTK go on with its own handling of the event.
    note_shown(view);
    if (view->impl->shell.hooks_.window) view->impl->shell.hooks_.window(view->label, WindowEvent::moved);
    return FALSE;
  }

  static void on_active(GObject*, GParamSpec*, gpointer data) {
    auto* view = static_cast<View*>(data);
    const bool active = gtk_window_is_active(GTK_WINDOW(view->window));
    if (view->impl->shell.hooks_.window) {
      view->impl->shell.hooks_.window(view->label, active ? WindowEvent::focus : WindowEvent::blur);
    }
  }

  // The position and size of the window as GTK reads them.
  static std::array<int, 4> frame_of(View* v) {
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(v->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(v->window), &width, &height);
    return {x, y, width, height};
  }
  static void note_shown(View* v) {
    // An unmapped window is skipped, so the frame that GTK makes up for a hidden window never
    // replaces the last real one.
    if (gtk_widget_get_mapped(v->window)) v->shown = frame_of(v);
  }
  // The frame now while the window shows, else the one it had when it last showed.
  static std::array<int, 4> current_frame(View* v) {
    // A window that was never shown has no noted frame, and GTK's own answer is used for it.
    if (!gtk_widget_get_mapped(v->window) && v->shown) return *v->shown;
    return frame_of(v);
  }

  // Whether the desktop tells and takes the positions of windows (not on Wayland).
  static bool positions_known(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
    return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
    (void)widget;
    return true;
#endif
  }

  // Makes the window and its view, and enters them in the table before the page starts to load,
  // because the handlers and `shell.window_added` work by label. An unknown label or one already
  // in use fails before anything is made.
  Result<void> create(std::string_view label, const Frame& frame, Theme theme, bool show) {
    const config::Window* conf = config::window(label);
    if (!conf) return fail("missing", fmt::format("the shell configuration has no window {}", label));
    if (views.contains(label)) return fail("exists", fmt::format("the window {} exists already", label));
    auto owned = std::make_unique<View>();
    View* v = owned.get();
    v->impl = this;
    v->label = std::string(label);
    v->window = gtk_application_window_new(app);
    // The menu bar shows in the main window; the Settings window fits its page alone.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(v->window), label == "main" ? TRUE : FALSE);
    gtk_window_set_title(GTK_WINDOW(v->window), std::string(conf->title).c_str());
    if (conf->min_width || conf->min_height) {
      GdkGeometry least{};
      least.min_width = static_cast<gint>(conf->min_width);
      least.min_height = static_cast<gint>(conf->min_height);
      // Sets a lower limit alone. A configured minimum of 0 in one direction leaves that direction
      // free, and with both at 0 no hint is set.
      gtk_window_set_geometry_hints(GTK_WINDOW(v->window), nullptr, &least, GDK_HINT_MIN_SIZE);
    }
    // Width and height fall back separately: a frame of 0 by 700 takes the configured width and
    // the height 700.
    gtk_window_set_default_size(GTK_WINDOW(v->window), static_cast<gint>(frame.width ? frame.width : conf->width),
                                static_cast<gint>(frame.height ? frame.height : conf->height));
    View* main = label == "main" ? nullptr : view("main");
    if (frame.position) {
      gtk_window_move(GTK_WINDOW(v->window), frame.position->first, frame.position->second);
    } else if (main && !positions_known(v->window)) {
      // Where the desktop places windows itself (Wayland), a window of the app opens centred on
      // the main window.
      gtk_window_set_transient_for(GTK_WINDOW(v->window), GTK_WINDOW(main->window));
      gtk_window_set_position(GTK_WINDOW(v->window), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
      gtk_window_set_position(GTK_WINDOW(v->window), GTK_WIN_POS_CENTER);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler's name appears again in the signal's detail, "::brelk". If the two differed,
    // messages from the page would reach no handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brelk", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::brelk", G_CALLBACK(on_bridge), v);
    // The shim is a function of the window's label; the label is handed over as JSON data.
    const std::string injected = "(" + shim + ")(" + json::dump(json::Value(v->label)) + ");";
    // Injected at the start of the document and before the page's own scripts, so these find what
    // the shim sets up. Frames inside the page do not get it.
    WebKitUserScript* script = webkit_user_script_new(injected.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // These properties can be set only while the view is being constructed, hence g_object_new.
    // The view keeps its own reference to the content manager, so ours is released right after.
    v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                          webkit_web_context_get_default(), "is-controlled-by-automation",
                                          shell.automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_signal_connect(v->web, "load-changed", G_CALLBACK(on_load), v);
    g_signal_connect(v->web, "decide-policy", G_CALLBACK(on_policy), v);
    g_signal_connect(v->web, "web-process-terminated", G_CALLBACK(on_web_gone), v);
    gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web));
    g_signal_connect(v->window, "delete-event", G_CALLBACK(on_delete), v);
    g_signal_connect(v->window, "destroy", G_CALLBACK(on_destroy), v);
    g_signal_connect(v->window, "configure-event", G_CALLBACK(on_configure), v);
    g_signal_connect(v->window, "notify::is-active", G_CALLBACK(on_active), v);
    views[v->label] = std::move(owned);
    shell.window_added(v->label);
    // `none` leaves the theme as it is here. GTK has one theme for the whole application, so
    // another value changes the windows that are already open too.
    if (theme != Theme::none) (void)shell.main_app_theme(theme);
    const std::string page = label == "main" && !shell.main_page_.empty() ? shell.main_page_ : std::string(conf->page);
    // Kept in the view because a reload after a loss starts from this address, not from wherever
    // the page had gone.
    v->uri = fmt::format("{}://{}/{}", config::kScheme, config::kHost, page);
    webkit_web_view_load_uri(v->web, v->uri.c_str());
    // The view counts as shown even when the window stays hidden, and the page loads meanwhile.
    gtk_widget_show(GTK_WIDGET(v->web));
    if (show) gtk_widget_show_all(v->window);
    return {};
  }

  // ---- calls into pages ----

  struct Sent {
    std::string label;
    std::string name;
  };

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the record made in send_call, so it is freed on success as well. The result of
    // the script is not used; a failure is printed and nothing is sent again.
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (!error) return;
    const std::string where = sent->label == "main" ? std::string("the main window") : "the window " + sent->label;
    print(fmt::format("brelk: cannot send {} to {}: {}\n", sent->name, where, error_text(error)));
  }

  void call_page(const std::string& label, const char* body, GVariant* args, std::string what) {
    View* v = view(label);
    if (!v || v->lost) {
      // Fresh arguments are floating and have no owner yet, so they are sunk first and then
      // released, which frees them. The call itself is dropped: a page that was lost asks for its
      // state again when it loads.
      g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    if (!v->loaded) {
      // Queued with a sunk reference, since a floating one would have no owner while it waits.
      v->waiting.push_back(Call{body, g_variant_ref_sink(args), std::move(what)});
      return;
    }
    send_call(v, body, args, std::move(what));
  }

  // `args` is floating or owned by the caller, who keeps its reference. WebKit reads the
  // arguments during the call but never takes a floating reference, so a floating `args` was
  // kept for good: every event and every batch of terminal output stayed in the heap. The call
  // holds a reference of its own over WebKit's and lets it go once WebKit has read them.
  void send_call(View* v, const char* body, GVariant* args, std::string what) {
    GVariant* held = g_variant_ref_sink(args);
    webkit_web_view_call_async_javascript_function(v->web, body, -1, held, nullptr, nullptr, nullptr, on_sent,
                                                   new Sent{v->label, std::move(what)});
    g_variant_unref(held);
  }

  // ---- dialogs ----

  static void on_dialog(GtkDialog* widget, gint response, gpointer data) {
    auto* dialog = static_cast<Dialog*>(data);
    Impl* impl = dialog->impl;
    // The answer is moved out and called last. Erasing frees the Dialog that held it, and the
    // answer may itself open another dialog and so change the list.
    auto answer = std::move(dialog->answer);
    gtk_widget_destroy(GTK_WIDGET(widget));
    std::erase_if(impl->dialogs, [&](const auto& d) { return d.get() == dialog; });
    if (answer) answer(response == GTK_RESPONSE_ACCEPT);
  }

  static void on_picked(GtkNativeDialog* native, gint response, gpointer data) {
    auto* picker = static_cast<Picker*>(data);
    Impl* impl = picker->impl;
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The name is null when the choice has no local path. The answer is then empty, the same as
      // after Cancel.
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
        folder = name;
        g_free(name);
      }
    }
    auto answer = std::move(picker->answer);
    // The chooser is no child of a window, so the reference from its creation is released by hand,
    // unlike the alert's widget, which is destroyed.
    g_object_unref(picker->chooser);
    std::erase_if(impl->pickers, [&](const auto& p) { return p.get() == picker; });
    if (answer) answer(std::move(folder));
  }

  GtkWindow* parent() {
    View* main = view("main");
    return main ? GTK_WINDOW(main->window) : nullptr;
  }
};

GtkShell::GtkShell(Effects* effects, Answers* answers)
    : MarshalledShell(effects, answers), impl_(std::make_unique<Impl>(*this)) {
  // The hooks read hooks_ and the views when an item is chosen, not now, so it does not matter
  // that neither is filled in yet.
  impl_->menus = std::make_unique<GtkMenuBuilder>(GtkMenuBuilder::Hooks{
      [this](const std::string& id) {
        if (hooks_.menu) hooks_.menu(id);
      },
      [this] { return impl_->focused_view(); }});
}

GtkMenuBuilder& GtkShell::menu_builder() { return *impl_->menus; }

Result<void> GtkShell::open_menu(std::string_view label, std::string_view title) {
  Impl::View* v = impl_->view(label);
  if (!v) return fail("missing", fmt::format("the window {} does not exist", label));
  GtkWidget* bar = nullptr;
  Impl::find_menubar(v->window, &bar);
  if (!bar) return fail("missing", "the window shows no menu bar");
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* item = nullptr;
  for (GList* c = children; c; c = c->next) {
    const char* text = GTK_IS_MENU_ITEM(c->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(c->data)) : nullptr;
    // The title must match the label exactly. The list from GTK is ours to free, but the widgets
    // in it are not.
    if (text && title == text) item = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  if (!item) return fail("missing", fmt::format("the menu bar has no menu {}", title));
  // The item is selected before its submenu pops up, so the bar shows it as the open one. The menu
  // hangs from the item's lower left corner.
  gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), item);
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
  if (!sub) return fail("missing", fmt::format("the menu {} has no items", title));
  gtk_menu_popup_at_widget(GTK_MENU(sub), item, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

// Defined here because deleting the unique_ptr needs the complete Impl, which the top of this file
// provides.
GtkShell::~GtkShell() = default;

int GtkShell::run(int argc, char** argv) {
  auto flags = G_APPLICATION_DEFAULT_FLAGS;
  GError* error = nullptr;
  // Tried first because a unique application registers its id on the session bus. Without a bus
  // the app runs as non-unique, and a second start is a separate copy instead of an activation of
  // this one.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    g_object_unref(bus);
  } else {
    print(fmt::format("brelk: there is no session bus, so this copy of Brelk runs alone: {}\n", error_text(error)));
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  impl_->app = gtk_application_new(config::kApplicationId.data(), flags);
  g_object_set(impl_->app, "register-session", TRUE, nullptr);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(Impl::on_startup), impl_.get());
  g_signal_connect(impl_->app, "activate", G_CALLBACK(Impl::on_activate), impl_.get());
  g_signal_connect(impl_->app, "shutdown", G_CALLBACK(Impl::on_shutdown), impl_.get());
  // The app's own arguments were read by main; GLib sees only the program's name.
  const int status = g_application_run(G_APPLICATION(impl_->app), argc > 0 ? 1 : 0, argv);
  // on_shutdown has usually done this already. A start that merely activated a running copy has no
  // startup and no shutdown of its own, so the loop is ended here too.
  end_loop();
  // The signal callbacks ask to be kept each time they run, so their sources are still there. They
  // point to the Impl and must not outlive it.
  for (guint source : impl_->signal_sources) g_source_remove(source);
  impl_->signal_sources.clear();
  return status;
}

void GtkShell::quit() {
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

void GtkShell::hold_session(bool hold) {
  if (!impl_->app) return;
  // Calls may repeat: a second hold keeps the first cookie, and a release without one does
  // nothing. If the desktop gave no cookie, `inhibit` stays 0 and the next hold tries again.
  if (hold && !impl_->inhibit) {
    Impl::View* main = impl_->view("main");
    impl_->inhibit = gtk_application_inhibit(impl_->app, main ? GTK_WINDOW(main->window) : nullptr,
                                             GTK_APPLICATION_INHIBIT_LOGOUT, "Unsaved documents");
  } else if (!hold && impl_->inhibit) {
    gtk_application_uninhibit(impl_->app, impl_->inhibit);
    impl_->inhibit = 0;
  }
}

std::optional<std::array<int, 4>> GtkShell::frame_now(std::string_view label) {
  Impl::View* v = impl_->view(label);
  if (!v) return std::nullopt;
  if (GdkWindow* gdk = gtk_widget_get_window(v->window)) {
    // Gives no frame while the window is minimised or in full screen, so its normal frame is not
    // confused with one of these. frame_state differs: it sets flags and still gives a frame.
    if (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  }
  return Impl::current_frame(v);
}

std::optional<FrameState> GtkShell::frame_state(std::string_view label) {
  Impl::View* v = impl_->view(label);
  if (!v) return std::nullopt;
  FrameState out;
  if (GdkWindow* gdk = gtk_widget_get_window(v->window)) {
    const GdkWindowState state = gdk_window_get_state(gdk);
    out.full_screen = state & GDK_WINDOW_STATE_FULLSCREEN;
    out.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  }
  // GTK reports both in logical pixels already.
  const auto [x, y, width, height] = Impl::current_frame(v);
  out.record = look::WindowRecord{double(x), double(y), double(width), double(height)};
#ifdef GDK_WINDOWING_WAYLAND
  out.position_known = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(v->window));
#endif
  return out;
}

// Asks the portal first and the desktop's settings second; the result is empty when neither states
// a preference. The portal is not started for this and gets at most 500 ms, because the caller
// waits.
std::optional<bool> GtkShell::system_dark() {
  // The settings portal: 1 is "prefer dark", 2 "prefer light", 0 no preference.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      GVariant* outer = nullptr;
      g_variant_get(reply, "(v)", &outer);
      GVariant* inner = outer;
      // The reply can wrap the number in more than one variant. For a variant in a variant with 1
      // inside, `outer` is still a variant, one step reaches the number 1, and the result is dark.
      // Each step drops the value before it, except `outer`, which is released once at the end.
      while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        if (inner != outer) g_variant_unref(inner);
        inner = next;
      }
      std::optional<bool> dark;
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const guint32 scheme = g_variant_get_uint32(inner);
        // 0 leaves `dark` empty, so the function goes on to the settings below instead of
        // answering "light".
        if (scheme != 0) dark = scheme == 1;
      }
      if (inner && inner != outer) g_variant_unref(inner);
      if (outer) g_variant_unref(outer);
      g_variant_unref(reply);
      if (dark) return dark;
    }
  }
  if (!impl_->desktop) return std::nullopt;
  std::optional<bool> dark;
  gchar* scheme = g_settings_get_string(impl_->desktop, "color-scheme");
  if (scheme && std::string_view(scheme) == "prefer-dark") dark = true;
  else if (scheme && std::string_view(scheme) == "prefer-light") dark = false;
  g_free(scheme);
  return dark;
}

Result<void> GtkShell::main_create(std::string_view label, const Frame& frame, Theme theme, bool show) {
  return impl_->create(label, frame, theme, show);
}

void GtkShell::invoke(Invocation call, std::move_only_function<void(Answer)> done) {
  // Without a router the caller still gets an answer, at once and in the form of an unknown
  // command, so the page's call does not stay open.
  if (!router_) {
    done(std::unexpected(json::Value("Command " + call.command + " not found")));
    return;
  }
  router_->invoke(std::move(call), std::move(done));
}

// Adding an idle source is allowed from any thread. The default priority puts it ahead of ordinary
// idle work, which a busy loop could keep waiting.
void GtkShell::wake_main() { g_idle_add_full(G_PRIORITY_DEFAULT, Impl::on_wake, this, nullptr); }

bool GtkShell::main_has_window(std::string_view label) { return impl_->view(label) != nullptr; }

void GtkShell::main_event(const std::string& label, const std::string& name, const std::string& payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // The keys of the dictionary become the names that the script body uses, so "name" and "payload"
  // must match the text passed to call_page. The payload travels as a string and is never pasted
  // into the script, so quotes in it do no harm.
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  impl_->call_page(label, "window.__brelk_emit(name, payload);", g_variant_builder_end(&args), name);
}

void GtkShell::main_batch(const std::string& label, const std::string& items) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "items", g_variant_new_string(items.c_str()));
  impl_->call_page(label, "window.__brelk_batch(items);", g_variant_builder_end(&args), "the terminal output");
}

Result<void> GtkShell::main_window(std::string_view label, WindowOp op) {
  Impl::View* v = impl_->view(label);
  if (!v) return fail("missing", fmt::format("the window {} does not exist", label));
  GtkWindow* w = GTK_WINDOW(v->window);
  switch (op) {
    case WindowOp::show: gtk_widget_show_all(v->window); break;
    case WindowOp::restore: gtk_window_deiconify(w); break;
    case WindowOp::focus: gtk_window_present_with_time(w, GDK_CURRENT_TIME); break;
    case WindowOp::hide:
      // The frame is noted while the window is still mapped; once it is hidden, GTK no longer
      // gives the real one.
      Impl::note_shown(v);
      gtk_widget_hide(v->window);
      break;
    // Goes through the delete event, as the window's own close button does, so on_delete decides:
    // the settings window closes, another one stays.
    case WindowOp::close: gtk_window_close(w); break;
  }
  return {};
}

Result<void> GtkShell::main_theme(std::string_view label, Theme theme) {
  // GTK 3 has one theme for the whole application: a window's theme is the application's.
  if (!impl_->view(label)) return fail("missing", fmt::format("the window {} does not exist", label));
  return main_app_theme(theme);
}

Result<void> GtkShell::main_frame(std::string_view label, const Frame& frame) {
  Impl::View* v = impl_->view(label);
  if (!v) return fail("missing", fmt::format("the window {} does not exist", label));
  // The size changes only when both numbers are given, and the position is handled apart, so a
  // frame can move a window without resizing it.
  if (frame.width && frame.height) {
    gtk_window_resize(GTK_WINDOW(v->window), static_cast<gint>(frame.width), static_cast<gint>(frame.height));
  }
  if (frame.position) gtk_window_move(GTK_WINDOW(v->window), frame.position->first, frame.position->second);
  return {};
}

Result<bool> GtkShell::main_focused(std::string_view label) {
  Impl::View* v = impl_->view(label);
  if (!v) return fail("missing", fmt::format("the window {} does not exist", label));
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(v->window)));
}

Result<bool> GtkShell::main_visible(std::string_view label) {
  Impl::View* v = impl_->view(label);
  if (!v) return fail("missing", fmt::format("the window {} does not exist", label));
  return static_cast<bool>(gtk_widget_get_visible(v->window));
}

Result<bool> GtkShell::main_dark(std::string_view label) {
  if (!impl_->view(label)) return fail("missing", fmt::format("the window {} does not exist", label));
  // The sources are asked in order: the app's own theme, the desktop's stated preference, and then
  // GTK's settings, where either the dark flag or a theme name such as "Adwaita-dark" counts as
  // dark.
  if (impl_->app_theme != Theme::none) return impl_->app_theme == Theme::dark;
  if (auto system = system_dark()) return *system;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return fail("error", "there are no GTK settings");
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  const bool dark_name = theme_name && std::string_view(theme_name).ends_with("-dark");
  g_free(theme_name);
  return prefer_dark || dark_name;
}

Result<Geometry> GtkShell::main_geometry(std::string_view label) {
  Impl::View* v = impl_->view(label);
  if (!v) return fail("missing", fmt::format("the window {} does not exist", label));
  // GTK gives both in logical pixels already.
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(v->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(v->window), &width, &height);
  Geometry out;
  if (Impl::positions_known(v->window)) out.position = std::pair<std::int32_t, std::int32_t>{x, y};
  // The fields are unsigned, so a negative number is raised to 0 before the cast instead of
  // turning into a huge size.
  out.width = static_cast<std::uint32_t>(std::max(width, 0));
  out.height = static_cast<std::uint32_t>(std::max(height, 0));
  return out;
}

Result<std::optional<Monitor>> GtkShell::main_monitor(std::string_view label) {
  Impl::View* v = impl_->view(label);
  if (!v) return fail("missing", fmt::format("the window {} does not exist", label));
  GdkWindow* gdk = gtk_widget_get_window(v->window);
  GdkDisplay* display = gtk_widget_get_display(v->window);
  // A window that was never realised has no GdkWindow and so no monitor. That is an empty result
  // and not a failure, which is kept for an unknown label.
  GdkMonitor* monitor = gdk && display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) return std::optional<Monitor>();
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return std::optional<Monitor>(Monitor{area.x, area.y, static_cast<std::uint32_t>(std::max(area.width, 0)),
                                        static_cast<std::uint32_t>(std::max(area.height, 0))});
}

void GtkShell::main_menu_enabled(const std::string& id, bool enabled) {
  if (menu_) menu_->apply_enabled(id, enabled);
}

void GtkShell::main_menu_checked(const std::string& id, bool checked) {
  if (menu_) menu_->apply_checks({{id, checked}});
}

void GtkShell::main_alert(const Alert& alert, std::move_only_function<void(bool)> answer) {
  // The answer is called on this path too, so a caller that waits for it is not left hanging.
  if (!on_main_thread()) {
    print("brelk: an alert runs only on the main thread, so the answer is Cancel\n");
    answer(false);
    return;
  }
  // The title is passed as an argument of "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* widget = gtk_message_dialog_new(impl_->parent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", alert.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", alert.text.c_str());
  // The question is also the dialog's title, which names it to the desktop's window list.
  gtk_window_set_title(GTK_WINDOW(widget), alert.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), "Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* confirm = gtk_dialog_add_button(GTK_DIALOG(widget), alert.button.c_str(), GTK_RESPONSE_ACCEPT);
  // gtk_dialog_add_button treats an underscore as the mark of a shortcut letter. With that off, a
  // name like "my_file" in the button keeps its underscore.
  gtk_button_set_use_underline(GTK_BUTTON(confirm), FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(confirm), "destructive-action");
  // Enter chooses Cancel until the user moves to the other button, so the confirmed action needs a
  // deliberate step.
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
  auto dialog = std::make_unique<Impl::Dialog>();
  dialog->impl = impl_.get();
  dialog->widget = widget;
  dialog->answer = std::move(answer);
  // Escape closes the dialog with a response that is not ACCEPT: it answers Cancel.
  g_signal_connect(widget, "response", G_CALLBACK(Impl::on_dialog), dialog.get());
  // Moving the unique_ptr leaves the Dialog at its address, so the pointer given to the signal
  // above stays valid.
  impl_->dialogs.push_back(std::move(dialog));
  gtk_window_present(GTK_WINDOW(widget));
}

void GtkShell::main_pick(const std::optional<std::string>& start,
                         std::move_only_function<void(std::optional<std::string>)> answer) {
  if (!on_main_thread()) {
    print("brelk: the open panel runs only on the main thread, so no folder is picked\n");
    answer(std::nullopt);
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Choose a Folder", impl_->parent(),
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose", "Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
  if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  auto picker = std::make_unique<Impl::Picker>();
  picker->impl = impl_.get();
  picker->chooser = chooser;
  picker->answer = std::move(answer);
  g_signal_connect(chooser, "response", G_CALLBACK(Impl::on_picked), picker.get());
  // Kept in the list until on_picked runs. The native chooser answers later through the signal,
  // and this function returns without waiting.
  impl_->pickers.push_back(std::move(picker));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Result<void> GtkShell::main_open_uri(const std::string& uri) {
  if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return fail("error", "the system does not read the address");
  }
  GError* error = nullptr;
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
  g_object_unref(context);
  if (!ok) {
    if (error) g_error_free(error);
    return fail("error", "the system has no app that opens the address");
  }
  return {};
}

namespace {

// No file manager on the bus: open the folder that holds the path.
Result<void> open_parent(const std::string& path) {
  GError* error = nullptr;
  char* folder = g_path_get_dirname(path.c_str());
  char* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  // A path that cannot become a URI leaves folder_uri null and no error set; the message then ends
  // in "unknown error". For "/home/a/notes.txt" the folder "/home/a" is opened.
  const gboolean ok = folder_uri && g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
  g_free(folder_uri);
  if (!ok) return fail("error", "the desktop has no file manager and no app that opens folders (" + error_text(error) + ")");
  return {};
}

// The file manager's answer, on the main thread; the path comes with it for the fallback.
void shown_or_opened(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes over the copy of the path made in main_reveal, so it is freed on each way out.
  const std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error)) {
    g_variant_unref(reply);
    return;
  }
  if (error) g_error_free(error);
  // main_reveal has returned success long before this, so a failure of the fallback can only be
  // printed.
  if (auto opened = open_parent(*path); !opened) print("brelk: " + opened.error().message + "\n");
}

// Whether a file manager serves the bus or the bus can start one; the bus daemon answers these
// itself, at once.
bool file_manager_on(GDBusConnection* bus) {
  constexpr const char* kName = "org.freedesktop.FileManager1";
  auto ask = [bus](const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                       nullptr);
  };
  // A running file manager is found by the owner of its name. One that is installed but not
  // running appears in the list of names the bus can start, which is why a second question
  // follows.
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kName), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    if (has) return true;
  }
  GVariant* names = ask("ListActivatableNames", nullptr, "(as)");
  if (!names) return false;
  bool found = false;
  GVariantIter* it = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &it);
  while (!found && g_variant_iter_next(it, "&s", &name)) found = std::string_view(name) == kName;
  // `name` points into the list's data and is not freed by itself. It is compared before `names`
  // is released.
  g_variant_iter_free(it);
  g_variant_unref(names);
  return found;
}

}  // namespace

Result<void> GtkShell::main_reveal(const std::string& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  // A relative path has no file URI and fails here, before the bus is asked. The path itself is
  // the error's message.
  if (!uri) {
    if (error) g_error_free(error);
    return fail(std::string(kNoFileUrl), path);
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus && !file_manager_on(bus)) {
    g_object_unref(bus);
    bus = nullptr;
  }
  if (!bus) {
    // No file manager at all: the folder above opens, or the failure is answered.
    g_free(uri);
    return open_parent(path);
  }
  // Asked without waiting: a file manager that the bus has to start first would hold the
  // window for as long as it takes.
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, shown_or_opened, new std::string(path));
  // The pending call holds its own reference to the connection, and the URI was copied into the
  // arguments, so both can go before the answer arrives.
  g_object_unref(bus);
  g_free(uri);
  return {};
}

Result<void> GtkShell::main_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks for the text to be handed to the desktop's clipboard manager, where there is one, so it
  // can still be pasted after the app has ended.
  gtk_clipboard_store(clipboard);
  return {};
}

Result<void> GtkShell::main_badge(std::optional<std::uint64_t> count) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // Without a session bus no launcher listens: the count has nowhere to go.
    if (error) g_error_free(error);
    return {};
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  // Without a count the launcher is told 0 and "not visible", which clears the badge. A count of 3
  // is sent as 3 and visible.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(static_cast<gint64>(count.value_or(0))));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const gboolean ok = g_dbus_connection_emit_signal(
      bus, nullptr, "/com/quenor/brelk", "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", "application://brelk.desktop", &props), &error);
  g_object_unref(bus);
  if (!ok) return fail("error", "cannot set the launcher badge: " + error_text(error));
  return {};
}

Result<void> GtkShell::main_app_theme(Theme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return fail("error", "there are no GTK settings");
  if (theme == Theme::none) {
    // Follow the desktop: its preference when it states one.
    const auto system = system_dark();
    // A desktop that states no preference counts as light here.
    g_object_set(settings, "gtk-application-prefer-dark-theme", system.value_or(false) ? TRUE : FALSE, nullptr);
  } else {
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::dark ? TRUE : FALSE, nullptr);
  }
  // Set last and only when GTK's settings exist, so main_dark and on_scheme_changed do not act on
  // a theme that was never applied.
  impl_->app_theme = theme;
  return {};
}

Result<std::vector<Display>> GtkShell::main_displays() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("error", "there is no display");
  std::vector<Display> out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  GdkRectangle primary_area{};
  if (primary) gdk_monitor_get_workarea(primary, &primary_area);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    Display d;
    // GDK gives work areas in logical pixels, and they are turned into device pixels here: 1920 by
    // 1080 at scale 2 becomes 3840 by 2160. The position is multiplied in the same way.
    d.x = area.x * scale;
    d.y = area.y * scale;
    d.width = static_cast<std::uint32_t>(area.width * scale);
    d.height = static_cast<std::uint32_t>(area.height * scale);
    d.scale = scale;
    // The primary monitor is recognised by its work area. Without a primary monitor no display is
    // marked.
    d.primary = primary && area.x == primary_area.x && area.y == primary_area.y &&
                area.width == primary_area.width && area.height == primary_area.height;
    out.push_back(d);
  }
  return out;
}

Result<std::vector<FontFamily>> GtkShell::main_fonts() {
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &n);
  std::vector<FontFamily> out;
  out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (int i = 0; i < n; ++i) {
    // Pango's own flag stands for a fixed-pitch face; a family whose faces cannot be listed is
    // never offered as monospace.
    PangoFontFace** faces = nullptr;
    int n_faces = 0;
    pango_font_family_list_faces(families[i], &faces, &n_faces);
    // Only the array is freed, because the faces belong to their family. The same holds for
    // `families` below, whose entries belong to the font map.
    g_free(faces);
    const char* name = pango_font_family_get_name(families[i]);
    out.push_back({name ? name : "", n_faces > 0 && pango_font_family_is_monospace(families[i])});
  }
  g_free(families);
  return out;
}

}  // namespace brelk::app
