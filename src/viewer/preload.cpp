// The image is read on a second thread while the user reads the question, so that the picture
// follows the answer at once. The thread reads into a record of its own and hands it back through
// the join; the global image is set on the main thread. The load prints nothing; what it found is
// reported where the load used to run, so the console reads as before. Before it ends, the loader
// also shows its finished picture, read-only, to the GL warm-up (lookAtLoadedPicture).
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

// The loader's finished picture, shown to a thread that looks at it, under the lock.
pthread_mutex_t shownLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t shownChanged = PTHREAD_COND_INITIALIZER;
const TgaImage* shownPicture = nullptr;
bool loadEnded = false;  // the loader has shown its picture, or has none to show
bool lookingStopped = false;

void showPicture(const TgaImage* picture) {
  pthread_mutex_lock(&shownLock);
  shownPicture = picture;
  loadEnded = true;
  pthread_cond_broadcast(&shownChanged);
  pthread_mutex_unlock(&shownLock);
}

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
  if (done == nullptr) {
    showPicture(nullptr);
    return nullptr;  // the main thread loads it then
  }
  done->load = loadNow(wanted->fileName, done->image, wanted->maxWidth, wanted->maxHeight);
  // From here on the picture is only read, until the main thread takes it.
  showPicture(done->load.result == TGA_OK ? &done->image : nullptr);
  return done;
}

}  // namespace

void startLoading(const char* fileName, int maxWidth, int maxHeight) {
  request = {fileName, maxWidth, maxHeight};
  finished = false;
  pthread_mutex_lock(&shownLock);
  shownPicture = nullptr;
  loadEnded = lookingStopped = false;
  pthread_mutex_unlock(&shownLock);
  loading = pthread_create(&loader, nullptr, loadImage, &request) == 0;
  if (!loading) showPicture(nullptr);
}

const TgaImage* lookAtLoadedPicture() {
  pthread_mutex_lock(&shownLock);
  while (!loadEnded && !lookingStopped) pthread_cond_wait(&shownChanged, &shownLock);
  const TgaImage* picture = lookingStopped ? nullptr : shownPicture;
  pthread_mutex_unlock(&shownLock);
  return picture;
}

bool lookingAtPictureStopped() {
  pthread_mutex_lock(&shownLock);
  const bool stopped = lookingStopped;
  pthread_mutex_unlock(&shownLock);
  return stopped;
}

void stopLookingAtPicture() {
  pthread_mutex_lock(&shownLock);
  lookingStopped = true;
  pthread_cond_broadcast(&shownChanged);
  pthread_mutex_unlock(&shownLock);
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
