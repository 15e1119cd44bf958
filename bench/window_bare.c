/* The reference of the window benchmarks: a bare WebKitGTK window of our own, the size of the
 * app's main window, loading an empty page. The page's one script sets the same mark that the
 * benchmark sets in the app's page once its project list is there: the second animation frame
 * after the content is in the document (the first frame showing it has been made), as
 * performance.mark("painted") and, in wall-clock milliseconds, window.paintedAt.
 *
 *   brelk-bench-bare [--automation]   with --automation, a WebDriver's session drives the window
 *                                     (as it does the app's main window in the benchmark)
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title><script>"
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {"
    " window.paintedAt = Date.now(); performance.mark('painted'); })));"
    "</script></head><body></body></html>";

static WebKitWebView* view = NULL;

static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "brelk-bench-bare");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), NULL);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, NULL));
  /* The session's end closes the view; the window goes with it. */
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
