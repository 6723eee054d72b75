// Build tool: turns the icon's bitmaps into the window's _NET_WM_ICON, as C++ source. The
// property is, for each size, its width and height and then its pixels as 0xAARRGGBB, rows top
// first, without premultiplied alpha. Xlib hands 32-bit properties over as longs, so the array
// is of longs and goes to the X server as it stands.
// Usage: icon_pixels OUT.cpp [PNG...]   (no bitmap: an empty icon, which the viewer skips)
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

namespace {

bool writeIcon(FILE* out, const char* path, size_t* count) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  if (pixbuf == nullptr) {
    fprintf(stderr, "icon_pixels: %s: %s\n", path, error->message);
    g_error_free(error);
    return false;
  }
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  fprintf(out, "    %d, %d,  // %s\n", width, height, path);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const unsigned long argb = static_cast<unsigned long>(alpha ? p[3] : 255) << 24 |
                                 static_cast<unsigned long>(p[0]) << 16 |
                                 static_cast<unsigned long>(p[1]) << 8 | p[2];
      fprintf(out, "0x%08lx,%s", argb, x % 8 == 7 || x + 1 == width ? "\n" : " ");
    }
  }
  *count += 2 + static_cast<size_t>(width) * static_cast<size_t>(height);
  g_object_unref(pixbuf);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: icon_pixels OUT.cpp [PNG...]\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr) {
    perror(argv[1]);
    return 1;
  }
  fprintf(out, "// Made by icon_pixels from the icon's bitmaps.\n#include <cstddef>\n\n");
  fprintf(out, "extern const unsigned long WINDOW_ICON[] = {\n");
  size_t count = 0;
  for (int i = 2; i < argc; ++i)
    if (!writeIcon(out, argv[i], &count)) return 1;
  if (count == 0) fprintf(out, "    0,\n");
  fprintf(out, "};\nextern const size_t WINDOW_ICON_LENGTH = %zu;\n", count);
  return fclose(out) == 0 ? 0 : 1;
}
