// The image is read on a second thread while the user reads the question, so that the picture
// follows the answer at once. The thread reads into a record of its own and hands it back through
// the join; the global image is set on the main thread. The load prints nothing; what it found is
// reported where the load used to run, so the console reads as before.
#include "viewer/preload.h"

#include <pthread.h>

#include <cerrno>
#include <new>

#include "render/render.h"

namespace {

// What the loader thread is given, set before it starts and only read by it.
struct LoadRequest {
  const char* fileName;
  int maxWidth, maxHeight;
};

// What it hands back through the join.
struct LoadedImage {
  ImageLoad load;
  TgaImage image;
};

pthread_t loader;
bool loading = false;
bool finished = false;  // `loaded` holds the load's result
LoadRequest request = {};
ImageLoad loaded = {};

// errno belongs to the thread that set it, so the load's own is kept with its result. Only the
// part of a larger picture that is kept is read.
ImageLoad loadNow(const char* fileName, TgaImage& into, int maxWidth, int maxHeight) {
  ImageLoad load = {};
  errno = 0;
  load.result = loadTgaLowerLeft(fileName, into, maxWidth, maxHeight, load.seen);
  load.error = errno;
  return load;
}

void* loadImage(void* given) {
  const LoadRequest* wanted = static_cast<const LoadRequest*>(given);
  auto* done = new (std::nothrow) LoadedImage();
  if (done == nullptr) return nullptr;  // the main thread loads it then
  done->load = loadNow(wanted->fileName, done->image, wanted->maxWidth, wanted->maxHeight);
  return done;
}

}  // namespace

void startLoading(const char* fileName, int maxWidth, int maxHeight) {
  request = {fileName, maxWidth, maxHeight};
  finished = false;
  loading = pthread_create(&loader, nullptr, loadImage, &request) == 0;
}

ImageLoad finishLoading(const char* fileName) {
  if (finished) return loaded;
  LoadedImage* done = nullptr;
  if (loading) {
    void* result = nullptr;
    pthread_join(loader, &result);
    done = static_cast<LoadedImage*>(result);
    loading = false;
  }
  if (done != nullptr) {
    loaded = done->load;
    image = done->image;
    delete done;
  } else {
    loaded = loadNow(fileName, image, request.maxWidth, request.maxHeight);
  }
  finished = true;
  return loaded;
}

void forgetLoad() { finished = false; }
