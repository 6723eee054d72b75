// The keys and what each does: s saves what is shown, Escape quits.
#include "viewer/keyboard.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "render/render.h"
#include "viewer/file_error.h"

namespace {

// The capture, and why it failed on standard error.
void saveCapture() {
  char cause[256];
  if (!captureScreen(cause, sizeof cause)) reportFileError(CAPTURE_FILE, cause);
}

struct KeyBinding {
  unsigned char key;
  void (*action)();
};

// key   action
const KeyBinding KEY_BINDINGS[] = {
    {27, quit},  // Escape
    {'S', saveCapture},
    {'s', saveCapture},
};

}  // namespace

void keyboard(unsigned char key, int /*x*/, int /*y*/) {
  for (const KeyBinding& binding : KEY_BINDINGS)
    if (binding.key == key) binding.action();
}

void quit() {
  if (fullScreen) glutLeaveGameMode();  // the display gets its own video mode back first
  printf("\nAuteur: Brannovek\n");
  printf("http://www.example.org/quillomar/\n");
  exit(1);
}
