/* The floor for start-up time and memory: a minimal WebKitGTK program with default
 * settings. One window with one web view loading a page from a plain file; the
 * window is shown once the page has loaded, as the program shows its own window
 * only when its page is ready. The one setting changed lets the page's module script
 * and style sheet (loaded in CORS mode) come from file: addresses, so that the same
 * page runs; nothing that bears on memory or speed is touched.
 * Usage: bench_baseline_webkit PAGE.html */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  (void)view;
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show_all(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  GError* error = NULL;
  gchar* path = g_canonicalize_filename(argv[1], NULL);
  gchar* uri = g_filename_to_uri(path, NULL, &error);
  if (uri == NULL) {
    g_printerr("%s: %s\n", argv[1], error->message);
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  GtkWidget* view = webkit_web_view_new();
  webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_free(path);
  gtk_main();
  return 0;
}
