// The start-up question as a GTK message dialog.
#include <gtk/gtk.h>

#include <string>

#include "viewer/question.h"
#include "viewer/viewer.h"

bool askYesNo(const char* title, const char* text) {
  gtk_disable_setlocale();  // the C locale stays the process's own
  // On the toolkit's display: GTK would open $DISPLAY, whatever -display named.
  std::string program = "quillomar", option = "--display", name = displayName ? displayName : "";
  char* arguments[] = {&program[0], &option[0], &name[0], nullptr};
  int count = displayName != nullptr ? 3 : 1;
  char** argv = arguments;
  if (!gtk_init_check(&count, &argv)) return false;

  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  // GTK 3.24 no longer draws an icon for a question by itself.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-question", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show_all(dialog);

  const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  // Gone from the screen before the viewer's own window comes, on another X connection.
  while (gtk_events_pending()) gtk_main_iteration();
  gdk_display_sync(gdk_display_get_default());
  return yes;
}
