// The viewer as a user meets it, under an X server of its own (1920 x 1080 at 24 bits) with a
// 4096 x 4096 24-bit image.tga: launch -> question drawn, answer -> picture on the screen, one
// redraw after an expose and the resident memory, beside feh showing the same file (launch ->
// picture, resident memory). Every moment is found by polling the screen's pixels, never by
// sleeping; the answer is a real key press (XTEST), Return, which answers No.
//
//   viewer_bench VIEWER
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tga_builder.h"

namespace {

const int SCREEN_WIDTH = 1920, SCREEN_HEIGHT = 1080;
const int SIDE = 4096;
const int REPETITIONS = 5;
const int REDRAWS = 5;  // per launch
const double TIMEOUT_MS = 30000;
const char* const QUESTION_TITLE = "Start FullScreen?";

// Every pixel of the picture lies in these ranges (red, green, blue), with random low bits, and
// nothing else on the screen does: a sample that falls in them shows the picture.
const unsigned LOW[3] = {192, 32, 96};
const unsigned RANGE = 32;

// Where the screen is sampled: points that the viewer's window (at 100, 100) and feh's both
// cover, and the rectangle of them that a window put over the viewer hides.
const int SAMPLE_ROWS[] = {200, 600, 1000};
const int SAMPLE_LEFT = 150, SAMPLE_RIGHT = 1850, SAMPLE_STEP = 100;
const int COVER_X = 400, COVER_Y = 400, COVER_WIDTH = 800, COVER_HEIGHT = 400;
const int COVER_ROW = 600;

std::string folder;
Display* display = nullptr;
std::string displayName;

bool writeImage(const std::string& name) {
  TgaLayout layout;
  layout.width = layout.height = SIDE;
  uint32_t state = 2463534242u;
  const Bytes file = tgaFile(layout, [&state](size_t i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t channel = 2 - i % 3;  // blue, green, red in the file
    return LOW[channel] + (state >> 27);
  });
  FILE* out = fopen(name.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = fwrite(file.data(), 1, file.size(), out) == file.size();
  return fclose(out) == 0 && written;
}

// Starts a program in the folder, on our display, its output thrown away.
pid_t launch(const std::vector<std::string>& command) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDIN_FILENO);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(127);
    setenv("DISPLAY", displayName.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XAUTHORITY");
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

void stop(pid_t child) {
  if (child <= 0) return;
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

long residentKiB(pid_t process) {
  FILE* status = fopen(("/proc/" + std::to_string(process) + "/status").c_str(), "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, "VmRSS:", 6) == 0) value = atol(line + 6);
  fclose(status);
  return value;
}

// Polls `probe` until it holds; the moment it did, or a negative number after the timeout.
double waitUntil(const std::function<bool()>& probe) {
  const double deadline = nowMs() + TIMEOUT_MS;
  while (nowMs() < deadline) {
    if (probe()) return nowMs();
    usleep(500);  // leaves the server to the programs being measured
  }
  return -1;
}

// Red, green and blue of each pixel of a rectangle of the screen.
std::vector<unsigned> grab(int x, int y, int width, int height) {
  std::vector<unsigned> pixels;
  XImage* shot = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (shot == nullptr) return pixels;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      pixels.push_back(static_cast<unsigned>(XGetPixel(shot, column, row)) & 0xFFFFFF);
  XDestroyImage(shot);
  return pixels;
}

bool isPicture(unsigned rgb) {
  const unsigned channels[3] = {rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF};
  for (int c = 0; c < 3; ++c)
    if (channels[c] < LOW[c] || channels[c] >= LOW[c] + RANGE) return false;
  return true;
}

// The samples of one screen row between `left` and `right` all show the picture.
bool rowShowsPicture(int y, int left, int right) {
  const std::vector<unsigned> row = grab(0, y, SCREEN_WIDTH, 1);
  if (row.size() != static_cast<size_t>(SCREEN_WIDTH)) return false;
  for (int x = left; x <= right; x += SAMPLE_STEP)
    if (!isPicture(row[static_cast<size_t>(x)])) return false;
  return true;
}

bool screenShowsPicture() {
  for (int y : SAMPLE_ROWS)
    if (!rowShowsPicture(y, SAMPLE_LEFT, SAMPLE_RIGHT)) return false;
  return true;
}

bool coverRowShows(bool picture) {
  const std::vector<unsigned> row = grab(0, COVER_ROW, SCREEN_WIDTH, 1);
  if (row.size() != static_cast<size_t>(SCREEN_WIDTH)) return false;
  for (int x = COVER_X + 50; x < COVER_X + COVER_WIDTH; x += SAMPLE_STEP)
    if (picture ? !isPicture(row[static_cast<size_t>(x)]) : row[static_cast<size_t>(x)] != 0xFFFFFF)
      return false;
  return true;
}

// The question's window, once it is on the screen; 0 before.
Window questionWindow() {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name != nullptr &&
        strcmp(name, QUESTION_TITLE) == 0 &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = children[i];
    if (name != nullptr) XFree(name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Drawn: mostly the light background, with the dark strokes of its text.
bool questionDrawn(Window window) {
  XWindowAttributes attributes;
  Window child;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
    return false;
  const int width = std::min(attributes.width, SCREEN_WIDTH - x);
  const int height = std::min(attributes.height, SCREEN_HEIGHT - y);
  if (width <= 0 || height <= 0) return false;
  size_t light = 0, dark = 0;
  const std::vector<unsigned> pixels = grab(x, y, width, height);
  for (unsigned rgb : pixels) {
    const unsigned low = std::min({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF});
    const unsigned high = std::max({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF});
    light += low > 200;
    dark += high < 100;
  }
  return !pixels.empty() && light * 2 > pixels.size() && dark * 200 > pixels.size();
}

void pressKey(KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

// A window put over part of the picture and taken away again: the time until the viewer has
// drawn the uncovered part. Negative when it did not.
double redrawAfterExpose() {
  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
  const Window cover = XCreateWindow(display, DefaultRootWindow(display), COVER_X, COVER_Y,
                                     COVER_WIDTH, COVER_HEIGHT, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, cover);
  XFlush(display);
  double shown = waitUntil([] { return coverRowShows(false); });
  double start = -1;
  if (shown >= 0) {
    XUnmapWindow(display, cover);
    XFlush(display);
    start = nowMs();
    shown = waitUntil([] { return coverRowShows(true); });
  }
  XDestroyWindow(display, cover);
  XSync(display, False);
  return shown >= 0 && start >= 0 ? shown - start : -1;
}

struct ViewerRun {
  double toQuestion = -1, toPicture = -1;
  std::vector<double> redraws;
  long residentKiB = -1;
};

ViewerRun runViewer(const std::string& viewer) {
  ViewerRun run;
  primeMemory();
  const double start = nowMs();
  const pid_t child = launch({viewer});
  Window question = 0;
  const double drawn = waitUntil([&] {
    if (question == 0) question = questionWindow();
    return question != 0 && questionDrawn(question);
  });
  if (drawn >= 0) {
    run.toQuestion = drawn - start;
    XSetInputFocus(display, question, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    const double answered = nowMs();
    pressKey(XK_Return);
    const double shown = waitUntil(screenShowsPicture);
    if (shown >= 0) {
      run.toPicture = shown - answered;
      for (int i = 0; i < REDRAWS; ++i) run.redraws.push_back(redrawAfterExpose());
      run.residentKiB = residentKiB(child);
    }
  }
  stop(child);
  return run;
}

struct FehRun {
  double toPicture = -1;
  long residentKiB = -1;
};

FehRun runFeh() {
  FehRun run;
  primeMemory();
  const double start = nowMs();
  const pid_t child = launch({"feh", "image.tga"});
  const double shown = waitUntil(screenShowsPicture);
  if (shown >= 0) {
    run.toPicture = shown - start;
    run.residentKiB = residentKiB(child);
  }
  stop(child);
  return run;
}

// An Xvfb that picks its own display number and tells it on a pipe.
pid_t startServer() {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t server = fork();
  if (server == 0) {
    close(channel[0]);
    const int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDIN_FILENO);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    setsid();
    const std::string fd = std::to_string(channel[1]);
    const std::string screen =
        std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", "-br", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(channel[1]);
  char number[32] = {};
  size_t got = 0;
  for (ssize_t n; got + 1 < sizeof number && strchr(number, '\n') == nullptr &&
                  (n = read(channel[0], number + got, sizeof number - 1 - got)) > 0;)
    got += static_cast<size_t>(n);
  close(channel[0]);
  if (strchr(number, '\n') == nullptr) {
    stop(server);
    return -1;
  }
  displayName = ":" + std::string(number, strcspn(number, "\n"));
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: viewer_bench VIEWER\n");
    return 2;
  }
  const std::string viewer =
      argv[1][0] == '/' ? argv[1] : std::string(getcwd(nullptr, 0)) + "/" + argv[1];
  folder = makeFolder("viewer_bench");
  if (folder.empty()) return 1;
  const std::string image = folder + "/image.tga";
  removeOnInterrupt({image, folder + "/writeout.tga"}, folder);
  if (!writeImage(image)) {
    fprintf(stderr, "viewer_bench: cannot write %s\n", image.c_str());
    return 1;
  }
  const pid_t server = startServer();
  display = server > 0 ? XOpenDisplay(displayName.c_str()) : nullptr;
  if (display == nullptr) {
    fprintf(stderr, "viewer_bench: no X server of its own\n");
    stop(server);
    return 1;
  }

  // In turns, the viewer then feh, so that a change in the machine's speed falls on both alike.
  std::vector<double> toQuestion, toPicture, redraws, resident, fehToPicture, fehResident;
  for (int repetition = 1; repetition <= REPETITIONS; ++repetition) {
    fprintf(stderr, "viewer_bench: round %d of %d\n", repetition, REPETITIONS);
    const ViewerRun run = runViewer(viewer);
    toQuestion.push_back(run.toQuestion);
    toPicture.push_back(run.toPicture);
    if (run.redraws.empty()) redraws.push_back(-1);
    redraws.insert(redraws.end(), run.redraws.begin(), run.redraws.end());
    resident.push_back(static_cast<double>(run.residentKiB) / 1024);
    const FehRun feh = runFeh();
    fehToPicture.push_back(feh.toPicture);
    fehResident.push_back(static_cast<double>(feh.residentKiB) / 1024);
  }
  XCloseDisplay(display);
  stop(server);
  unlink(image.c_str());
  unlink((folder + "/writeout.tga").c_str());
  rmdir(folder.c_str());

  printf(
      "\nThe viewer and feh with a %d x %d 24-bit image on a %d x %d Xvfb (medians of %d "
      "launches each, memory just freed before each; %ld processors)\n",
      SIDE, SIDE, SCREEN_WIDTH, SCREEN_HEIGHT, REPETITIONS, sysconf(_SC_NPROCESSORS_ONLN));
  printHeading();
  const double question = median(toQuestion), picture = median(toPicture);
  const double redraw = median(redraws), ours = median(resident);
  const double fehPicture = median(fehToPicture), theirs = median(fehResident);
  printf("%-58s %9.2f\n", "viewer: launch -> question drawn, ms", question);
  printf("%-58s %9.2f\n", "feh: launch -> picture, ms", fehPicture);
  printRow("viewer: answer -> picture, ms", picture, "<= feh's", picture <= fehPicture);
  printRow("viewer: answer -> picture / feh's launch -> picture",
           picture < 0 || fehPicture <= 0 ? -1 : picture / fehPicture, "<= 1",
           picture <= fehPicture);
  printRow("viewer: one redraw after an expose, ms", redraw, "<= 10", redraw <= 10);
  printf("%-58s %9.2f\n", "feh: resident memory, MiB", theirs);
  printf("%-58s %9.2f\n", "viewer: resident memory, MiB", ours);
  printRow("viewer: resident memory / feh's", ours < 0 || theirs <= 0 ? -1 : ours / theirs, "<= 2",
           ours <= 2 * theirs);
  return 0;
}
