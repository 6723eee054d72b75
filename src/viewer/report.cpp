// What went wrong with a file, on standard error; standard output keeps the console texts.
#include <cstdio>

#include "viewer/viewer.h"

void reportFileError(const char* fileName, const char* cause) {
  fprintf(stderr, "quillomar: %s: %s\n", fileName, cause);
}

void reportLoadFailure(TgaResult result, const TgaHeaderSeen& seen, int loadError) {
  char cause[256];
  describeLoadFailure(result, image, seen, loadError, cause, sizeof cause);
  reportFileError(imageFile, cause);
}
