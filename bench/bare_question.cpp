// The baseline of the viewer's launch -> question drawn: a program of its own, sharing no code
// with the viewer, that shows the same GTK message dialog (title, text, buttons and icon) and
// nothing else, and ends once it is answered.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                             "%s", "Click Yes to go to full screen (Recommended)");
  gtk_window_set_title(GTK_WINDOW(dialog), "Start FullScreen?");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(
      GTK_MESSAGE_DIALOG(dialog),
      gtk_image_new_from_icon_name("dialog-question", GTK_ICON_SIZE_DIALOG));
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show_all(dialog);
  const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  return yes ? 0 : 1;
}
