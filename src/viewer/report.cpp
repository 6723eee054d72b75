// Why the image could not be loaded, on standard error.
#include "render/file_error.h"
#include "render/render.h"
#include "viewer/viewer.h"

void reportLoadFailure(TgaResult result, const TgaHeaderSeen& seen, int loadError) {
  char cause[256];
  describeLoadFailure(result, image, seen, loadError, cause, sizeof cause);
  reportFileError(imageFile, cause);
}
