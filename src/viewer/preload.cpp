// The image is read on a second thread while the user reads the question, so that the picture
// follows the answer at once. The load prints nothing; what it found is reported where the load
// used to run, so the console reads as before.
#include "viewer/preload.h"

#include <pthread.h>

#include "viewer/viewer.h"

namespace {

pthread_t loader;
bool loading = false;
const char* loadingName = nullptr;
TgaResult loaded = TGA_ERR_OPEN;

void* loadImage(void*) {
  loaded = loadTga(loadingName, image);
  return nullptr;
}

}  // namespace

void startLoading(const char* fileName) {
  loadingName = fileName;
  loading = pthread_create(&loader, nullptr, loadImage, nullptr) == 0;
}

TgaResult finishLoading(const char* fileName) {
  if (!loading) return loadTga(fileName, image);
  pthread_join(loader, nullptr);
  loading = false;
  return loaded;
}
