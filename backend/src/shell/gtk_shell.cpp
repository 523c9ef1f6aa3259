#include "shell/gtk_shell.hpp"

#include "lib/fatal.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "shell/asset_server.hpp"
#include "shell/call_seal.hpp"
#include "terminal/terminal_state.hpp"
#include "shell/page_outbox.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

namespace vl::shell {

extern const std::string_view kBridgeScript;

namespace fs = std::filesystem;

namespace {

constexpr const char* kMessageHandler = "vorlinde";
constexpr std::string_view kInvokeKeyToken = "__VORLINDE_INVOKE_KEY__";
constexpr std::string_view kSealTableToken = "__VORLINDE_SEALED__";
// The bridge's own call that makes a seal (see shell/call_seal.hpp): no command has this name.
constexpr std::string_view kSealExchange = "bridge|seal";

// Runs `fn` on the window's thread: at once when called there, otherwise at its next turn.
void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// The machine's memory as JavaScriptCore's heap is told of it (see GtkShell::init_display): at
// most 512 MiB.
std::uint64_t javascript_heap_ram_size() {
  constexpr std::uint64_t kCap = 512ull << 20;
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return kCap;
  return std::min(kCap, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size));
}

std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Calls and answers may carry secrets (a master password, a saved password, a configuration):
// the copies this file makes of them are overwritten before their memory is given back.
void wipe(std::string& s) noexcept {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// The answer the page's promise receives: resolved or rejected by the bridge script. An answer
// that carries a secret goes sealed with the key its call came with, and never in the clear: when
// that key has been retired meanwhile (the vault was locked) the call fails instead, even when the
// page has agreed a new key since.
std::string reply_envelope(const Outcome& o, const CallSeal* seal, std::string_view sealed_aad,
                           std::uint64_t epoch) {
  Json j = Json::object();
  j["ok"] = o.ok();
  if (o.ok() && seal) {
    std::string text = secret_json_text(o.json());
    auto sealed = seal->seal(text, sealed_aad, epoch);
    wipe(text);
    wipe_strings(const_cast<Json&>(o.json()));
    if (sealed) {
      j["sealed"] = std::move(*sealed);
    } else {
      j["ok"] = false;
      j["error"] = "The answer could not be sent: the vault was locked meanwhile";
    }
  } else if (o.ok()) {
    j["value"] = o.json();
  } else {
    j["error"] = o.error_text();
  }
  return json_text(j);
}

// What a call's id may look like: the bridge makes them from hex digits, a dash and a number.
bool valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// The most text handed to the page in one batch; what is left goes at the loop's next turn.
constexpr std::size_t kScriptBudget = std::size_t(1) << 20;

// A text field of an event at least this long goes to the page as a string of its own beside the
// batch (terminal output, mostly): the page then neither parses it out of the batch's JSON nor
// holds a second copy of it while it does.
constexpr std::size_t kLongText = 16 * 1024;

// Events that a stream sends several times a second and whose page draws them at most once a
// second: they go to the page together, once a second at most. Each delivery costs the web
// process a few milliseconds of its own, whatever the page does with it.
const std::vector<std::string> kPacedEvents = {"mtr://update"};
constexpr auto kPacedInterval = std::chrono::seconds(1);

}  // namespace

std::string z85_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t v = (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) |
                      (std::uint32_t(data[i + 2]) << 8) | std::uint32_t(data[i + 3]);
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  GtkShellOptions options;
  std::string invoke_key;
  CallSeal seal;  // the page's seal; any thread
  std::vector<std::string> plugins;
  Dispatcher* dispatcher = nullptr;
  App* app = nullptr;
  SetupHook setup;
  const AppContext* context = nullptr;
  LaunchInfo launch;
  std::shared_ptr<PluginHost> host;  // shared with the plug-in calls running on the blocking pool

  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // What goes to the page, in the order it was queued: events and the answers to calls. Both
  // reach the page through one queue, so an answer follows every event its command emitted first.
  PageOutbox outbox{kScriptBudget, kPacedInterval, kPacedEvents};

  // Raised whenever the view commits a new page (a reload, a navigation): the page that made a
  // call still waiting for its answer is then gone. Window's thread only.
  std::uint64_t page_generation = 0;

  // Pages of these origins are the app's own: they get the bridge and may call.
  std::vector<std::string> app_prefixes() const {
    std::vector<std::string> p = {context->config.app_origin + "/"};
    if (context->config.development) p.push_back(context->config.dev_url);
    return p;
  }
  bool is_app_url(std::string_view uri) const {
    for (const auto& p : app_prefixes())
      if (uri.starts_with(p)) return true;
    return false;
  }

  bool start_windows_open = false;
  void open_start_windows();
  void create_window(const WindowConfig& wc);
  void handle_message(JSCValue* value);
  void drain();
  void deliver(std::vector<std::string>& pieces, std::size_t size, std::vector<std::string>& texts);
};

namespace {

// The window's thread takes the outbox's next batch at `at`: at its next turn, or on a timer.
void schedule_drain(const std::shared_ptr<GtkShell::Impl>& impl, PageOutbox::Clock::time_point at,
                    PageOutbox::Clock::time_point now) {
  auto weak = std::weak_ptr<GtkShell::Impl>(impl);
  if (at <= now) {
    run_on_main([weak] {
      if (auto impl = weak.lock()) impl->drain();
    });
    return;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait),
      [](gpointer p) -> gboolean {
        if (auto impl = static_cast<std::weak_ptr<GtkShell::Impl>*>(p)->lock()) impl->drain();
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<GtkShell::Impl>(weak), [](gpointer p) { delete static_cast<std::weak_ptr<GtkShell::Impl>*>(p); });
}

// Queues an item for the page; the window's thread sends it at its next turn. Any thread.
void send_to_page(const std::shared_ptr<GtkShell::Impl>& impl, PageItem item) {
  auto now = PageOutbox::Clock::now();
  if (auto at = impl->outbox.push(std::move(item), now)) schedule_drain(impl, *at, now);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Answers

namespace {

// The answer a call waits for, shared by every copy of its responder. The first answer is queued
// for the page, as JSON text keyed by the call's id; any later one is ignored. A call dropped
// without an answer (a task abandoned at the end of the program) is answered with an error, so
// its promise settles all the same. Nothing here touches a JavaScript value: the answer is text
// until the window's thread hands it to the page.
class PendingAnswer {
 public:
  PendingAnswer(std::weak_ptr<GtkShell::Impl> shell, std::string id, std::uint64_t page)
      : shell_(std::move(shell)), id_(std::move(id)), page_(page) {}
  // The answer goes sealed, bound to this call and command, under the key of `epoch` (the seal's
  // when the call arrived) or not at all.
  void seal_answer(std::string_view command, std::uint64_t epoch) {
    sealed_aad_ = answer_aad(id_, command);
    epoch_ = epoch;
  }
  ~PendingAnswer() {
    if (!answered_.load()) send(fail("the request was dropped"));
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // Any thread.
  void send(const Outcome& o) {
    if (answered_.exchange(true)) return;
    auto shell = shell_.lock();
    if (sealed_aad_.empty()) {
      if (shell) send_to_page(shell, {true, id_, reply_envelope(o, nullptr, {}, 0), page_, {}});
    } else if (shell) {
      send_to_page(shell, {true, id_, reply_envelope(o, &shell->seal, sealed_aad_, epoch_), page_, {}});
    } else if (o.ok()) {
      wipe_strings(const_cast<Json&>(o.json()));
    }
  }

 private:
  std::weak_ptr<GtkShell::Impl> shell_;
  std::string id_;
  std::uint64_t page_;
  std::string sealed_aad_;
  std::uint64_t epoch_ = 0;
  std::atomic<bool> answered_{false};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// GLib callbacks

namespace {

// A call from the page. It is read at once, on the window's thread, and not answered through the
// message: its answer comes back through the page (see drain).
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->handle_message(webkit_javascript_result_get_js_value(message));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const auto& config = impl->context->config;
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse r;
  if (uri.starts_with(config.app_origin + "/") || uri == config.app_origin)
    r = serve_asset(*impl->context->assets, config.active_policy(), webkit_uri_scheme_request_get_path(request));

  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
  if (r.status == 200) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (r.policy) soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The video check asks for the camera and microphone (and the list of devices). Those are granted
// to the program's own pages only; every other kind of request, and any request from elsewhere,
// is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const std::string& origin = impl->context->config.app_origin;
  const char* uri = webkit_web_view_get_uri(view);
  std::string_view page = uri ? uri : "";
  bool own_page = page.starts_with(origin + "/") || page == origin;
  bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (own_page && media)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// Only the app's own pages may be shown. A link the user follows to a web, mail or phone
// address goes to the system's handler instead; everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->is_app_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // The same test as the page's open_url: a link in the page is no wider a way out.
  if (by_user && !impl->is_app_url(uri) && impl->context->capability.url_in_opener_scope(uri) && openable_link(uri))
    impl->self->open_external(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new page starts without listeners; the old page's are gone with it.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* impl = static_cast<GtkShell::Impl*>(data);
  ++impl->page_generation;
  impl->host->listeners().clear();
  // The page that made the seal has gone with its private key; so goes the window's.
  impl->seal.retire();
  // So have the old page's terminal views: their sessions no longer wait for them.
  if (impl->app->has_state<TerminalState>()) impl->app->state<TerminalState>().drop_views();
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // A driver may ask before the loop's first idle turn has opened the windows.
  impl->open_start_windows();
  return impl->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context->config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(impl->context->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

gboolean on_loop_ready(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->open_start_windows();
  // The deep links are registered here. A failure (a full or read-only data disk) leaves every
  // tool working: it is reported on standard error and to the settings page, never fatal.
  if (impl->setup) {
    if (auto err = impl->setup()) {
      std::fprintf(stderr, "vorlinde: the link handler could not be registered: %s\n", err->c_str());
      impl->host->deep_link_registration_failed(*err);
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window, bridge and events

void GtkShell::Impl::open_start_windows() {
  if (start_windows_open) return;
  start_windows_open = true;
  for (const auto& wc : context->config.windows)
    if (wc.create_at_start) create_window(wc);
}

void GtkShell::Impl::create_window(const WindowConfig& wc) {
  const auto& config = context->config;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), wc.width, wc.height);
  GdkGeometry geometry{};
  geometry.min_width = wc.min_width;
  geometry.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (wc.centered) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(w), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(w), wc.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(w), wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), wc.skip_taskbar);
  if (config.icon_rgba.size() == static_cast<std::size_t>(config.icon_size * config.icon_size * 4)) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                               config.icon_size, config.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(w), icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  std::string script(kBridgeScript);
  if (auto at = script.find(kInvokeKeyToken); at != std::string::npos)
    script.replace(at, kInvokeKeyToken.size(), invoke_key);
  if (auto at = script.find(kSealTableToken); at != std::string::npos)
    script.replace(at, kSealTableToken.size(), sealed_table_json());
  std::vector<std::string> patterns;
  for (const auto& p : app_prefixes()) patterns.push_back(p + "*");
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                         nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(v);
  webkit_settings_set_enable_developer_extras(settings, config.development);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Under automation the page's console goes to standard output, where a test can read it.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);
  // The page is drawn on the processor, never through a GL compositor. Its layers and their
  // textures held most of the web process's memory (well over half of it after a walk through
  // the pages, and a software GL driver besides), and setting the compositor up was a good part
  // of the wait for the first frame; the pages have no WebGL or 3D content that would need it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Camera and microphone for the video check (granted in on_permission_request).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  g_signal_connect(v, "permission-request", G_CALLBACK(on_permission_request), this);

  g_signal_connect(v, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(v, "create", G_CALLBACK(on_create), this);
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v));
  window = w;
  view = v;
  if (wc.visible) gtk_widget_show_all(w);
  if (wc.maximized) gtk_window_maximize(GTK_WINDOW(w));
  if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w));
  webkit_web_view_load_uri(v, config.start_page_url().c_str());
}

void GtkShell::Impl::handle_message(JSCValue* value) {
  // A message that names no call cannot be answered; only the bridge sends calls, and it always
  // names them.
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  if (raw) explicit_bzero(raw, text.size());
  g_free(raw);
  std::string error;
  auto envelope = parse_json_strict(text, &error);
  wipe(text);
  // The call's arguments inside the envelope, wiped however this ends.
  struct WipeArgs {
    std::optional<Json>& envelope;
    ~WipeArgs() {
      if (envelope && envelope->is_object() && envelope->contains("args") && (*envelope)["args"].is_string())
        wipe((*envelope)["args"].get_ref<std::string&>());
    }
  } wipe_args{envelope};
  if (!envelope || !envelope->is_object()) return;
  const Json& id = (*envelope)["id"];
  if (!id.is_string() || !valid_call_id(id.get<std::string>())) return;

  auto pending = std::make_shared<PendingAnswer>(self->impl_, id.get<std::string>(), page_generation);
  Responder answer = [pending](const Outcome& o) { pending->send(o); };

  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !is_app_url(uri)) return answer(fail("Calls are accepted only from the app's own pages"));
  if (!(*envelope)["cmd"].is_string() || !(*envelope)["args"].is_string()) return answer(fail("malformed request"));
  const Json& key = (*envelope)["key"];
  if (!key.is_string() || key.get<std::string>() != invoke_key) return answer(fail("Invalid invoke key"));
  std::string cmd = (*envelope)["cmd"].get<std::string>();
  std::string& args = (*envelope)["args"].get_ref<std::string&>();

  Request req;
  req.name = cmd;
  req.window = CallingWindow{"main", true};
  if (auto err = set_payload_from_text(req, args)) return answer(fail(*err));

  if (cmd == kSealExchange) {
    const Json* page_key = req.payload.is_object() && req.payload.contains("key") ? &req.payload["key"] : nullptr;
    if (!page_key || !page_key->is_string()) return answer(fail("malformed request"));
    std::string error;
    auto made = seal.exchange(page_key->get<std::string>(), &error);
    if (!made) return answer(fail(error));
    return answer(ok(Json{{"e", made->epoch}, {"key", made->shell_key}}));
  }
  // What was sealed before the lock can no longer be opened once it is done. The lock itself is
  // made on another thread; a key the page agrees meanwhile is one for after it.
  if (cmd == "vault_lock" || cmd == "vault_import_dialog") {
    seal.retire_before_lock();
    answer = [answer, shell = self->impl_](const Outcome& o) {
      shell->seal.lock_settled();
      answer(o);
    };
  }
  if (auto err = open_sealed_arguments(seal, cmd, id.get<std::string>(), *envelope, req.payload))
    return answer(fail(*err));
  // The seal checked just now; 0 (never an epoch) when a lock on another thread retired it since.
  if (answer_is_sealed(cmd)) pending->seal_answer(cmd, seal.epoch().value_or(0));

  if (cmd.starts_with("plugin:")) {
    PluginCall call{cmd, std::move(req.payload), "main", true};
    asio::post(app->blocking_pool(), [host = host, call = std::move(call), answer] {
      answer(answer_of(call.name, [&] { return host->call(call); }));
    });
    return;
  }
  req.respond = answer;
  dispatcher->submit(std::move(req));
}

// Hands what is queued to the page in one batch, in queue order: events to the page's listeners,
// answers to the page that made the call. An answer for a page that has gone (reloaded, or
// navigated away) is dropped here; one that meets a page loaded meanwhile finds no call of that id
// there, as the ids of each page carry a secret of their own. Window's thread only.
void GtkShell::Impl::drain() {
  auto now = PageOutbox::Clock::now();
  auto [batch, next] = outbox.take(now);
  // Whatever is left goes at the next turn, so that the window stays responsive under a flood.
  if (next) schedule_drain(self->impl_, *next, now);
  if (!view || !host) return;
  const char* uri = webkit_web_view_get_uri(view);
  bool app_page = uri && is_app_url(uri);
  // Each piece is made once and the batch is sized before it is filled, so that no partial copy
  // of an answer is left behind by a growing string; all of them are wiped once handed over.
  std::vector<std::string> pieces;
  std::vector<std::string> texts;
  std::size_t size = 0;
  for (auto& item : batch) {
    std::string piece;
    if (item.answer) {
      if (app_page && item.page == page_generation) {
        Json held(std::move(item.text));
        std::string quoted = json_text(held);
        wipe(held.get_ref<std::string&>());
        piece.reserve(quoted.size() + item.name.size() + 16);
        piece.append("[1,").append(json_text(Json(item.name))).append(",").append(quoted).append("]");
        wipe(quoted);
      }
    } else if (host->listeners().has_listeners(item.name)) {
      piece.reserve(item.text.size() + item.name.size() + 16);
      if (item.texts.empty()) {
        piece.append("[0,").append(json_text(Json(item.name))).append(",").append(item.text).append("]");
      } else {
        // [2, name, payload, [field, the index of its text beside the batch], ...]
        piece.append("[2,").append(json_text(Json(item.name))).append(",").append(item.text);
        for (auto& [key, text] : item.texts) {
          piece.append(",").append(json_text(Json(key))).append(",").append(std::to_string(texts.size()));
          texts.push_back(std::move(text));
        }
        piece.append("]");
      }
    }
    wipe(item.text);
    for (auto& t : item.texts) wipe(t.second);
    size += piece.size() + 1;
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  if (pieces.empty()) return;
  deliver(pieces, size, texts);
}

// Hands the pieces to the page as one argument, the JSON text of their array, to one function
// whose text never changes, and the events' long texts beside it as a dictionary by their index.
// A script of its own for each batch left the web process with a source and its compiled code per
// batch, which it let pile up far beyond the output they carried while a terminal printed at full
// speed; an argument is an ordinary string to the page's collector. The texts are wiped and freed
// once WebKit has let go of them.
void GtkShell::Impl::deliver(std::vector<std::string>& pieces, std::size_t size, std::vector<std::string>& texts) {
  static constexpr std::string_view kBody =
      "const b=window.__VORLINDE_IPC__;if(b)b.__deliver(batch,texts);";
  auto wiped_string = [](char* data, std::size_t with_nul) {
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, data, with_nul, FALSE,
        [](gpointer d) {
          auto* t = static_cast<char*>(d);
          explicit_bzero(t, std::strlen(t));
          g_free(t);
        },
        data);
  };
  auto* text = static_cast<char*>(g_malloc(size + 2));
  std::size_t at = 0;
  text[at++] = '[';
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) text[at++] = ',';
    std::memcpy(text + at, pieces[i].data(), pieces[i].size());
    at += pieces[i].size();
    wipe(pieces[i]);
  }
  text[at++] = ']';
  text[at++] = '\0';
  GVariant* batch = wiped_string(text, at);
  GVariantBuilder beside;
  g_variant_builder_init(&beside, G_VARIANT_TYPE_VARDICT);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::size_t n = texts[i].size();
    auto* t = static_cast<char*>(g_malloc(n + 1));
    std::memcpy(t, texts[i].data(), n);
    t[n] = '\0';
    wipe(texts[i]);
    g_variant_builder_add(&beside, "{sv}", std::to_string(i).c_str(), wiped_string(t, n + 1));
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "batch", batch);
  g_variant_builder_add(&args, "{sv}", "texts", g_variant_builder_end(&beside));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, kBody.data(), static_cast<gssize>(kBody.size()), arguments,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

// ---------------------------------------------------------------------------------------------
// GtkShell

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
}

GtkShell::~GtkShell() = default;

bool GtkShell::init_display() {
  // The page is drawn on the processor (see create_window), and up to WebKitGTK 2.50 that drawing
  // never goes through the DMA-BUF renderer. Left on, the renderer is still checked for while the
  // web context is created: a second EGL display, the GLES library and a query of the buffer
  // formats, all on the way to the first page. WebKit reads this once, when the first web context
  // is made, so it is set here; a value the user set is kept. From 2.52 on, pages drawn without
  // acceleration go through that renderer too, and disabling it would leave the view with no way
  // to show them.
  if (webkit_get_major_version() == 2 && webkit_get_minor_version() <= 50)
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // JavaScriptCore sizes the room its heap may take before the next collection by the machine's
  // memory. On a machine of 24 GB, a terminal printing a gigabyte let the web process take some
  // 250 MB of strings already dead before a collection came. Sized as for a machine of 512 MiB,
  // the heap is collected after far less (the same output: some 100 MB, shown about a fifth
  // slower); a machine with less memory keeps its own figure. The web process inherits this
  // environment and its JavaScriptCore reads it at start; it is set here, before any thread
  // runs. A value the user set is kept.
  g_setenv("JSC_forceRAMSize", std::to_string(javascript_heap_ram_size()).c_str(), FALSE);
  g_set_prgname("vorlinde");
  g_set_application_name(std::string(kProductName).c_str());
  return gtk_init_check(nullptr, nullptr);
}

void GtkShell::create_builder() {
  std::uint8_t key[16];
  random_bytes(key);
  impl_->invoke_key = z85_encode(key, sizeof key);
}

void GtkShell::add_plugin(std::string_view name) { impl_->plugins.emplace_back(name); }

void GtkShell::set_invoke_handler(Dispatcher& dispatcher, App& app) {
  impl_->dispatcher = &dispatcher;
  impl_->app = &app;
}

void GtkShell::set_setup_hook(SetupHook hook) { impl_->setup = std::move(hook); }

std::optional<std::string> GtkShell::build(const AppContext& context, const LaunchInfo& launch) {
  if (!impl_->dispatcher || !impl_->app) return std::string("no invoke handler was set");
  if (!gtk_init_check(nullptr, nullptr)) return std::string("failed to open the display");
  impl_->context = &context;
  impl_->launch = launch;
  // However the vault is locked, the seal's key goes with it at its next use.
  if (impl_->app->has_state<VaultState>()) impl_->seal.follow_locks(&impl_->app->state<VaultState>().locks);

  UpdaterSettings updater;
  if (!context.config.updater.endpoints.empty()) updater.endpoint = context.config.updater.endpoints.front();
  updater.public_key = context.config.updater.public_key;
  updater.current_version = context.config.version;
  auto argv = impl_->options.argv;
  // A relaunch starts the program file again (after an update, the new one) with the same
  // arguments, in place of this process.
  impl_->host = std::make_shared<PluginHost>(*impl_->app, context.capability, launch, updater, [argv]() mutable {
    std::string exe = running_executable().string();
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(exe.c_str(), args.data());
  });
  for (const auto& p : impl_->plugins) impl_->host->enable(p);
  for (auto p : {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) impl_->host->enable(p);

  std::string base = (impl_->app->data_dir() / "webview").string();
  std::string cache = base + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                  "base-cache-directory", cache.c_str(), nullptr);
  impl_->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page that never leaves its own origin, so no back-forward page cache; but the in-memory
  // resource cache stays on: without it every script and style sheet the page's preload scanner
  // asked for was fetched a second time when the parser reached it, and the first paint waited.
  webkit_web_context_set_cache_model(impl_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(impl_->web_context, context.config.app_scheme.c_str(), on_scheme_request,
                                         impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, context.config.app_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.config.app_scheme.c_str());
  if (impl_->options.automation) {
    webkit_web_context_set_automation_allowed(impl_->web_context, TRUE);
    g_signal_connect(impl_->web_context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }
  return std::nullopt;
}

void GtkShell::run_event_loop() {
  g_idle_add(on_loop_ready, impl_.get());
  gtk_main();
}

void GtkShell::emit(std::string_view name, const Json& payload) {
  PageItem item{false, std::string(name), {}, 0, {}};
  if (payload.is_object()) {
    Json rest = Json::object();
    for (const auto& [key, value] : payload.items()) {
      // Only what a GVariant string carries as it is: UTF-8 without a NUL.
      if (value.is_string()) {
        const auto& t = value.get_ref<const std::string&>();
        if (t.size() >= kLongText && std::memchr(t.data(), '\0', t.size()) == nullptr &&
            g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr)) {
          item.texts.emplace_back(key, t);
          continue;
        }
      }
      rest[key] = value;
    }
    if (!item.texts.empty()) {
      item.text = json_text(rest);
      send_to_page(impl_, std::move(item));
      return;
    }
  }
  item.text = json_text(payload);
  send_to_page(impl_, std::move(item));
}

namespace {

struct DialogWait {
  std::promise<std::optional<fs::path>> promise;
  bool answered = false;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* wait = static_cast<std::shared_ptr<DialogWait>*>(data);
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* path = g_file_get_path(file)) {
        chosen = fs::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  if (!(*wait)->answered) {
    (*wait)->answered = true;
    (*wait)->promise.set_value(chosen);
  }
  g_object_unref(dialog);
}

std::optional<fs::path> run_file_dialog(std::weak_ptr<GtkShell::Impl> shell, GtkFileChooserAction action,
                                        const std::string& default_name, const std::vector<FileFilter>& filters) {
  auto wait = std::make_shared<DialogWait>();
  auto future = wait->promise.get_future();
  run_on_main([=] {
    auto impl = shell.lock();
    if (!impl) return;  // the shell has gone: the promise is dropped unanswered
    GtkWidget* parent = impl->window;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      fs::path suggested(default_name);
      if (suggested.is_absolute() && suggested.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
      } else if (!default_name.empty()) {
        gtk_file_chooser_set_current_name(chooser, default_name.c_str());
      }
    }
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    auto* holder = new std::shared_ptr<DialogWait>(wait);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), holder,
                          [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(p); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the dialog went away without an answer
  }
}

}  // namespace

std::optional<fs::path> GtkShell::save_dialog(const std::string& default_name, const std::vector<FileFilter>& filters) {
  if (on_main_thread()) fatal("save dialog requested on the window's thread");
  return run_file_dialog(impl_, GTK_FILE_CHOOSER_ACTION_SAVE, default_name, filters);
}

std::optional<fs::path> GtkShell::open_dialog(const std::vector<FileFilter>& filters) {
  if (on_main_thread()) fatal("open dialog requested on the window's thread");
  return run_file_dialog(impl_, GTK_FILE_CHOOSER_ACTION_OPEN, "", filters);
}

void GtkShell::set_clipboard_text(const std::string& text) {
  auto set = [text] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Hands the text to the desktop's clipboard manager, where there is one, so it can still be
    // pasted after the program has quit.
    gtk_clipboard_store(clipboard);
  };
  if (on_main_thread()) return set();
  std::promise<void> done;
  auto future = done.get_future();
  run_on_main([&] {
    set();
    done.set_value();
  });
  future.wait();
}

bool GtkShell::print_window(const std::string& window_label) {
  if (window_label != "main") return false;
  run_on_main([weak = std::weak_ptr<Impl>(impl_)] {
    auto impl = weak.lock();
    if (!impl || !impl->view) return;
    WebKitPrintOperation* op = webkit_print_operation_new(impl->view);
    webkit_print_operation_run_dialog(op, impl->window ? GTK_WINDOW(impl->window) : nullptr);
    g_object_unref(op);
  });
  return true;
}

bool GtkShell::open_external(const std::string& url) {
  SpawnOptions opts;
  opts.stdout_mode = ChildOutput::Null;
  opts.stderr_mode = ChildOutput::Null;
  opts.c_locale = false;  // its output is never read
  // What xdg-open needs to reach the desktop session and find the user's default programs; no
  // other child gets any of these.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                           "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CURRENT_DESKTOP", "BROWSER"})
    if (const char* v = std::getenv(name)) opts.env.push_back(std::string(name) + "=" + v);
  std::string error;
  auto child = ChildProcess::spawn({"xdg-open", url}, opts, &error);
  if (!child) return false;
  // xdg-open may stay until the browser it started has gone; reap it whenever it ends.
  std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
  return true;
}

}  // namespace vl::shell
