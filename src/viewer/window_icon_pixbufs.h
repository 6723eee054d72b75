// The program's icon as GTK takes it, for the start-up question's window.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

// The icon at each of its sizes, a new pixbuf each, smallest first; the caller frees the list
// and its pixbufs (g_list_free_full with g_object_unref). Empty when the build had no bitmaps.
GList* windowIconPixbufs();
