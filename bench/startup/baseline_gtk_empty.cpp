// Baseline: the least a GTK 3 program does to show one empty window of the
// program's size and place (client area 500 x 100, frame at 30, 10) and end
// when its close is requested. What start-up costs before any content.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "ZOR514f1");
  gtk_window_move(GTK_WINDOW(window), 30, 10);
  gtk_window_resize(GTK_WINDOW(window), 500, 100);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(window);
  gtk_main();
  return 0;
}
