// The program's icon as GTK takes it: task bars show the start-up question under it too. The
// start-up probe builds this file into itself, to give the question the same icon.
#include "viewer/window_icon_pixbufs.h"

#include "viewer/window_icon.h"

GList* windowIconPixbufs() {
  GList* icons = nullptr;
  for (size_t at = 0; at + 2 <= WINDOW_ICON_LENGTH;) {
    const int width = static_cast<int>(WINDOW_ICON[at]),
              height = static_cast<int>(WINDOW_ICON[at + 1]);
    const unsigned long* argb = WINDOW_ICON + at + 2;
    at += 2 + WINDOW_ICON[at] * WINDOW_ICON[at + 1];
    if (at > WINDOW_ICON_LENGTH) break;
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (icon == nullptr) continue;
    guchar* rows = gdk_pixbuf_get_pixels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = argb[y * width + x];
        guchar* rgba = rows + y * stride + x * 4;
        rgba[0] = static_cast<guchar>(pixel >> 16);
        rgba[1] = static_cast<guchar>(pixel >> 8);
        rgba[2] = static_cast<guchar>(pixel);
        rgba[3] = static_cast<guchar>(pixel >> 24);
      }
    icons = g_list_append(icons, icon);
  }
  return icons;
}
