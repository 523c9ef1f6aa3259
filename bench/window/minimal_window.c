/* The smallest WebKitGTK program that WebDriver can drive: one window with one web view showing
   a line of text. The window benchmark starts it beside ours as the baseline for start-up time
   and memory. With --bridge it is the bare bridge window of the bridge benchmark: the smallest
   bridge WebKit offers, where the page posts a call as a message and WebKit's reply carries the
   answer, made at once in the message's own context. It answers `parse_ports_spec` for a range
   "a-b" with the list of ports, as JSON text, and draws its page on the processor, as ours does.
   Built by bench/window/window_bench.py; not part of the product. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;

static const char *kBridge =
    "(() => {"
    "  const channel = window.webkit.messageHandlers.bare;"
    "  const post = channel.postMessage.bind(channel);"
    "  const invoke = (cmd, args) => post(JSON.stringify({ cmd, args })).then((t) => JSON.parse(t));"
    "  Object.defineProperty(window, '__VORLINDE_IPC__', { value: Object.freeze({ invoke }) });"
    "})();";

/* The ports of the first "a-b" (or "a") in the message, as a JSON list. */
static char *ports_answer(const char *message) {
  const char *spec = strstr(message, "\"spec\":\"");
  long lo = 1, hi = 1;
  if (spec) {
    char *end = NULL;
    lo = strtol(spec + 8, &end, 10);
    hi = end && *end == '-' ? strtol(end + 1, NULL, 10) : lo;
  }
  if (lo < 1 || hi > 65535 || lo > hi) return g_strdup("[]");
  GString *out = g_string_sized_new((gsize)(hi - lo + 1) * 6 + 2);
  g_string_append_c(out, '[');
  for (long p = lo; p <= hi; p++) g_string_append_printf(out, p == lo ? "%ld" : ",%ld", p);
  g_string_append_c(out, ']');
  return g_string_free(out, FALSE);
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
  (void)manager, (void)data;
  char *message = jsc_value_to_string(value);
  char *answer = ports_answer(message ? message : "");
  JSCValue *result = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  g_free(answer);
  g_free(message);
  return TRUE;
}

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session, (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer name) {
  (void)context;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, name);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char **argv) {
  gboolean automation = FALSE, bridge = FALSE;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    if (strcmp(argv[i], "--bridge") == 0) bridge = TRUE;
  }
  /* As ours does on this WebKitGTK: no DMA-BUF renderer for a page drawn on the processor. */
  if (bridge && webkit_get_major_version() == 2 && webkit_get_minor_version() <= 50)
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                     bridge ? "BareBridgeWindow" : "MinimalWindow");
  }
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  if (bridge) {
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
    WebKitUserScript *script = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation, NULL));
  g_object_unref(content);
  /* Drawn on the processor, as ours is. */
  if (bridge)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view,
                            bridge ? "<!doctype html><html><body><h1>Bare bridge window</h1></body></html>"
                                   : "<!doctype html><html><body><h1>Minimal window</h1></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
