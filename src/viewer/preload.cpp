// The image is read on a second thread while the user reads the question, so that the picture
// follows the answer at once. The load prints nothing; what it found is reported where the load
// used to run, so the console reads as before.
#include "viewer/preload.h"

#include <pthread.h>

#include <cerrno>

#include "render/render.h"

namespace {

pthread_t loader;
bool loading = false;
bool finished = false;  // `loaded` holds the load's result
const char* loadingName = nullptr;
int loadingMaxWidth = 0, loadingMaxHeight = 0;
ImageLoad loaded = {};

// errno belongs to the thread that set it, so the load's own is kept with its result. Only the
// part of a larger picture that is kept is read.
ImageLoad loadNow(const char* fileName) {
  ImageLoad load = {};
  errno = 0;
  load.result = loadTgaLowerLeft(fileName, image, loadingMaxWidth, loadingMaxHeight, load.seen);
  load.error = errno;
  return load;
}

void* loadImage(void*) {
  loaded = loadNow(loadingName);
  return nullptr;
}

}  // namespace

void startLoading(const char* fileName, int maxWidth, int maxHeight) {
  loadingName = fileName;
  loadingMaxWidth = maxWidth;
  loadingMaxHeight = maxHeight;
  finished = false;
  loading = pthread_create(&loader, nullptr, loadImage, nullptr) == 0;
}

ImageLoad finishLoading(const char* fileName) {
  if (finished) return loaded;
  if (loading) {
    pthread_join(loader, nullptr);
    loading = false;
  } else {
    loaded = loadNow(fileName);
  }
  finished = true;
  return loaded;
}

void forgetLoad() { finished = false; }
