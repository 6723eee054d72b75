// The start-up question as a GTK message dialog.
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <string>

#include "viewer/question.h"
#include "viewer/startup.h"
#include "viewer/window_icon_pixbufs.h"

namespace {

// Built ahead by prepareYesNo, for askYesNo to show; null when none is waiting.
GtkWidget* prepared = nullptr;
const char* preparedTitle = nullptr;
const char* preparedText = nullptr;

bool started = false;  // startQuestionToolkit has run

void startGtk() {
  if (started) return;
  started = true;
  gtk_disable_setlocale();  // the C locale stays the process's own
  // On the toolkit's display: GTK would open $DISPLAY, whatever -display named.
  std::string program = "quillomar", option = "--display", name = displayName ? displayName : "";
  char* arguments[] = {&program[0], &option[0], &name[0], nullptr};
  int count = displayName != nullptr ? 3 : 1;
  char** argv = arguments;
  gtk_parse_args(&count, &argv);
}

GtkWidget* buildDialog(const char* title, const char* text) {
  startGtk();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;

  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  // GTK 3.24 no longer draws an icon for a question by itself.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-question", GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return dialog;
}

}  // namespace

void startQuestionToolkit() {
  startGtk();
  // GTK looks up in the program's symbols whether another GTK is loaded, and the dialog's
  // template looks up these types there too when they are not registered yet.
  g_type_ensure(GTK_TYPE_HEADER_BAR);
  g_type_ensure(GTK_TYPE_BUTTON_BOX);
  // Pango reads fontconfig's configuration and font list (some 15 ms) on a thread of its own
  // once its font map is first asked for: asked now, it reads them while GTK opens its display
  // and builds the dialog, not while the dialog waits for its size.
  pango_cairo_font_map_get_default();
}

void prepareYesNo(const char* title, const char* text) {
  if (prepared != nullptr) return;
  prepared = buildDialog(title, text);
  // Its parts shown and its window made, unmapped: what is left to askYesNo is to map and draw it.
  if (prepared != nullptr) {
    gtk_container_foreach(
        GTK_CONTAINER(prepared), [](GtkWidget* part, gpointer) { gtk_widget_show_all(part); },
        nullptr);
    gtk_widget_realize(prepared);
  }
  preparedTitle = title;
  preparedText = text;
}

namespace {

// Calls the caller's function once the dialog's first frame is painted, and drawn by the X
// server too: what the caller starts keeps every processor busy, the server's as well.
void afterFirstFrame(GdkFrameClock* clock, gpointer whenShown) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(afterFirstFrame),
                                       whenShown);
  gdk_display_sync(gdk_display_get_default());
  reinterpret_cast<void (*)()>(whenShown)();
}

// Gives the dialog the program's icon once its first frame is painted: made before, the icon's
// pixbufs and their 360 KB of _NET_WM_ICON put launch -> question drawn some 5 ms later, and task
// bars take the icon as it comes.
void giveIconOnceDrawn(GdkFrameClock* clock, gpointer dialog) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(giveIconOnceDrawn),
                                       dialog);
  GList* icons = windowIconPixbufs();
  gtk_window_set_icon_list(GTK_WINDOW(dialog), icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

bool askYesNo(const char* title, const char* text, void (*whenShown)()) {
  GtkWidget* dialog = prepared;
  prepared = nullptr;
  if (dialog != nullptr && (strcmp(title, preparedTitle) != 0 || strcmp(text, preparedText) != 0)) {
    gtk_widget_destroy(dialog);  // built for another question
    dialog = nullptr;
  }
  if (dialog == nullptr) dialog = buildDialog(title, text);
  if (dialog == nullptr) return false;
  gtk_widget_realize(dialog);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(dialog);
  g_signal_connect(clock, "after-paint", G_CALLBACK(giveIconOnceDrawn), dialog);
  if (whenShown != nullptr)
    g_signal_connect(clock, "after-paint", G_CALLBACK(afterFirstFrame),
                     reinterpret_cast<gpointer>(whenShown));
  gtk_widget_show_all(dialog);

  const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  // Gone from the screen before the viewer's own window comes, on another X connection.
  while (gtk_events_pending()) gtk_main_iteration();
  gdk_display_sync(gdk_display_get_default());
  return yes;
}
