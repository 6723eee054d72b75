// The viewer as a user meets it, under X servers of its own. On a 1920 x 1080 screen, with a
// 4096 x 4096 24-bit image.tga: launch -> question drawn (beside a program of its own that shows
// the same GTK dialog and nothing else, and beside the viewer with Pango's font map left to GTK,
// and with the question's icon given before it is shown, both of which the start-up probe,
// preloaded, sees to), answer -> picture on the screen, launch -> picture when answered at once,
// one redraw after an expose and the peak memory, beside feh showing the same file (launch ->
// picture, peak memory); the same times of a 1024 x 1024 file beside feh's; and, answered at once,
// launch -> picture and peak memory of an 8192 x 8192 picture beside a 1920 x 1080 one and beside
// the same viewer built on a reader that reads the picture whole and then cuts it, and the
// redraws of both pictures. On a 3840 x 2160 screen, a redraw of an 8192 x 8192 picture beside one
// of a 3840 x 2160 picture that fits the window, and the peak memory at 4096 and 8192. On each
// screen, the redraws of a picture of the screen's size by a program of its own (bare_frame), which
// makes each frame of the same GL calls and nothing else. Every moment is found by polling the
// screen's pixels, never by sleeping; the answer is a real key press (XTEST), Return, which answers
// No, a quick reader's time after the question is drawn, or at once. The 1024 x 1024 picture is
// also shown by the viewer with its GL warm-up kept from working (the start-up probe, preloaded,
// lets it make no off-screen buffer), and with a warm-up that cannot draw the picture at its size
// ahead (the probe lets it make only buffers of 1 x 1), and with a window made at 350 x 350
// whatever its size is to be (the probe sees to that), which gets its size once it is there. The
// 4096 x 4096 one is also shown with that warm-up and with its reading held until the question is
// answered (the probe holds the file's opening), and its redraws timed with each clear held for the
// frame's own flush (the probe drops the flush that follows the clear) and in a window narrower
// than the picture (-geometry), with and without the copy of the part in view (the probe refuses
// its memory).
//
//   viewer_bench VIEWER BARE_QUESTION [start-up]
// With `start-up`, only the rows of the start-up: launch -> question drawn and answer -> picture
// of the 1024 x 1024 picture, with and without the warm-up and the other start-up devices, beside
// feh's.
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
const int LARGE_SCREEN_WIDTH = 3840, LARGE_SCREEN_HEIGHT = 2160;
const int SIDE = 4096, SMALL_SIDE = 1024, LARGE_SIDE = 8192;
const int REPETITIONS = 5;
const int REDRAWS = 5;            // per launch
const int QUESTION_LAUNCHES = 3;  // per round, for launch -> question drawn
const int SMALL_LAUNCHES = 3;     // per round, for the 1024 x 1024 answer and feh's
const double TIMEOUT_MS = 30000;
// How long a program or server has to end once asked (SIGTERM) before it is killed.
const int STOP_GRACE_MS = 2000;
// From the question drawn to the answer: no one answers sooner, and the viewer does its start-up
// work in that time.
const int READING_MS = 300;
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
// The server the figures are taken on, and its screen's width.
Display* display = nullptr;
std::string displayName;
int screenWidth = SCREEN_WIDTH;
// The right-most sample, inside the picture being shown.
int sampleRight = SAMPLE_RIGHT;

bool writeImage(const std::string& name, int width, int height) {
  TgaLayout layout;
  layout.width = static_cast<unsigned>(width);
  layout.height = static_cast<unsigned>(height);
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

// Variables set for a program launched, name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Variables that the next launches of the viewer get: a way to run it without one of its devices.
Environment viewerEnvironment;
// Options that the next launches of the viewer get before the file.
std::vector<std::string> viewerOptions;

// Starts a program in the folder, on our display, its output thrown away; `environment` is set
// for it too.
pid_t launch(const std::vector<std::string>& command, const Environment& environment = {}) {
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
    for (const auto& variable : environment)
      setenv(variable.first.c_str(), variable.second.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  measuringChild = child;
  return child;
}

// Ends a program that `launch` started, or one of the servers.
void stop(pid_t child) {
  if (child <= 0) return;
  kill(child, SIGTERM);
  // feh catches SIGTERM, and once, started on two busy processors, it went on after it: a
  // program still there after a while is killed.
  for (int waitedMs = 0; waitpid(child, nullptr, WNOHANG) == 0; ++waitedMs) {
    if (waitedMs == STOP_GRACE_MS) kill(child, SIGKILL);
    usleep(1000);
  }
  if (child == measuringChild) measuringChild = 0;
  for (int i = 0; i < MAX_SERVERS; ++i)
    if (serverProcesses[i] == child) serverProcesses[i] = 0;
}

// Whether `child` has ended (it stays to be waited for).
bool ended(pid_t child) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// A field of a process's status in KiB: VmRSS, what is resident now, or VmHWM, the most that
// ever was.
long statusKiB(pid_t process, const char* field) {
  FILE* status = fopen(("/proc/" + std::to_string(process) + "/status").c_str(), "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = strlen(field);
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, field, length) == 0 && line[length] == ':') value = atol(line + length + 1);
  fclose(status);
  return value;
}

// Polls `probe` until it holds; the moment it did, or a negative number after the timeout or
// once `program` (started by `launch`) has ended without it.
double waitUntil(const std::function<bool()>& probe, pid_t program = 0) {
  const double deadline = nowMs() + TIMEOUT_MS;
  while (nowMs() < deadline) {
    if (probe()) return nowMs();
    if (program > 0 && ended(program)) return -1;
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
  const std::vector<unsigned> row = grab(0, y, screenWidth, 1);
  if (row.size() != static_cast<size_t>(screenWidth)) return false;
  for (int x = left; x <= right; x += SAMPLE_STEP)
    if (!isPicture(row[static_cast<size_t>(x)])) return false;
  return true;
}

bool screenShowsPicture() {
  for (int y : SAMPLE_ROWS)
    if (!rowShowsPicture(y, SAMPLE_LEFT, sampleRight)) return false;
  return true;
}

bool coverRowShows(bool picture) {
  const std::vector<unsigned> row = grab(0, COVER_ROW, screenWidth, 1);
  if (row.size() != static_cast<size_t>(screenWidth)) return false;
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
  const int width = std::min(attributes.width, screenWidth - x);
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
  double toQuestion = -1, toPicture = -1, launchToPicture = -1;
  std::vector<double> redraws;
  long residentKiB = -1, peakKiB = -1;
};

// Launch -> the question drawn, in ms, or a negative number; `question` is its window.
double untilQuestionDrawn(double start, pid_t program, Window& question) {
  question = 0;
  const double drawn = waitUntil(
      [&] {
        if (question == 0) question = questionWindow();
        return question != 0 && questionDrawn(question);
      },
      program);
  return drawn < 0 ? -1 : drawn - start;
}

ViewerRun runViewer(const std::string& viewer, const std::string& file, int redraws = REDRAWS,
                    int readingMs = READING_MS) {
  ViewerRun run;
  primeMemory();
  const double start = nowMs();
  std::vector<std::string> command = {viewer};
  command.insert(command.end(), viewerOptions.begin(), viewerOptions.end());
  command.push_back(file);
  const pid_t child = launch(command, viewerEnvironment);
  Window question = 0;
  run.toQuestion = untilQuestionDrawn(start, child, question);
  if (run.toQuestion >= 0) {
    XSetInputFocus(display, question, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    usleep(static_cast<useconds_t>(readingMs) * 1000);
    const double answered = nowMs();
    pressKey(XK_Return);
    const double shown = waitUntil(screenShowsPicture, child);
    if (shown >= 0) {
      run.toPicture = shown - answered;
      run.launchToPicture = shown - start;
      for (int i = 0; i < redraws; ++i) run.redraws.push_back(redrawAfterExpose());
      run.residentKiB = statusKiB(child, "VmRSS");
      run.peakKiB = statusKiB(child, "VmHWM");
    }
  }
  stop(child);
  return run;
}

struct FehRun {
  double toPicture = -1;
  long residentKiB = -1, peakKiB = -1;
};

// The same question shown by a program that does nothing else: launch -> question drawn.
double runBareQuestion(const std::string& program, const Environment& environment = {}) {
  primeMemory();
  const double start = nowMs();
  const pid_t child = launch({program}, environment);
  Window question = 0;
  const double drawn = untilQuestionDrawn(start, child, question);
  stop(child);
  return drawn;
}

// A screenful drawn by a program of its own with the calls a frame of a picture needs: its
// redraws after an expose, timed as the viewer's are (the run's other figures are not taken).
ViewerRun runBareFrame(const std::string& file) {
  ViewerRun run;
  primeMemory();
  const pid_t child = launch({BARE_FRAME, file});
  if (waitUntil(screenShowsPicture, child) >= 0)
    for (int i = 0; i < REDRAWS; ++i) run.redraws.push_back(redrawAfterExpose());
  stop(child);
  return run;
}

FehRun runFeh(const std::string& file) {
  FehRun run;
  primeMemory();
  const double start = nowMs();
  const pid_t child = launch({"feh", file});
  const double shown = waitUntil(screenShowsPicture, child);
  if (shown >= 0) {
    run.toPicture = shown - start;
    run.residentKiB = statusKiB(child, "VmRSS");
    run.peakKiB = statusKiB(child, "VmHWM");
  }
  stop(child);
  return run;
}

// An Xvfb that picks its own display number and tells it on a pipe; `name` is its display.
pid_t startServer(int width, int height, std::string& name) {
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
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", "-br", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(channel[1]);
  char number[32] = {};
  size_t got = 0;
  for (int i = 0; i < MAX_SERVERS; ++i)
    if (serverProcesses[i] == 0) {
      serverProcesses[i] = server;
      break;
    }
  for (ssize_t n; got + 1 < sizeof number && strchr(number, '\n') == nullptr &&
                  (n = read(channel[0], number + got, sizeof number - 1 - got)) > 0;)
    got += static_cast<size_t>(n);
  close(channel[0]);
  if (strchr(number, '\n') == nullptr) {
    stop(server);
    return -1;
  }
  name = ":" + std::string(number, strcspn(number, "\n"));
  return server;
}

struct Server {
  pid_t process;
  std::string name;
  Display* connection;
  int width;
};

Server openServer(int width, int height) {
  Server server = {-1, "", nullptr, width};
  server.process = startServer(width, height, server.name);
  if (server.process > 0) server.connection = XOpenDisplay(server.name.c_str());
  return server;
}

void closeServer(Server& server) {
  if (server.connection != nullptr) XCloseDisplay(server.connection);
  stop(server.process);
}

// Where the next figures are taken.
void use(const Server& server) {
  display = server.connection;
  displayName = server.name;
  screenWidth = server.width;
}

double ratio(double measured, double baseline) {
  return measured < 0 || baseline <= 0 ? -1 : measured / baseline;
}

}  // namespace

// The start-up probe (tests/support/startup_probe.cpp) preloaded, with one of its switches on.
Environment probedWith(const char* setting) {
  return {{"LD_PRELOAD", STARTUP_PROBE}, {setting, "1"}};
}

// Each switch's row shows that the viewer is the faster with the device ("< 1"), or by how much
// where the device's worth stands well clear of the noise. What each switch takes from the viewer:
// its warm-up's work;
const Environment WITHOUT_WARM_UP = probedWith("QUILLOMAR_PROBE_NO_PBUFFER");
// the warm-up begun as the toolkit starts, begun once the question is drawn;
const Environment WITHOUT_EARLY_WARM_UP = probedWith("QUILLOMAR_PROBE_WARM_UP_AT_QUESTION");
// the picture drawn ahead, the warm-up drawing no more than a pixel;
const Environment WITHOUT_PICTURE_AHEAD = probedWith("QUILLOMAR_PROBE_ONE_PIXEL_PBUFFERS");
// the early clear, each frame's clear held for the flush that ends the frame;
const Environment WITHOUT_EARLY_CLEAR = probedWith("QUILLOMAR_PROBE_NO_FLUSH_AFTER_CLEAR");
// the picture read while the question waits, its reading held until the answer;
const Environment WITHOUT_LOAD_WHILE_ASKING = probedWith("QUILLOMAR_PROBE_LOAD_AT_ANSWER");
// Pango's font map asked for early, left to GTK, which asks for it as it sizes the dialog;
const Environment WITHOUT_EARLY_FONT_MAP = probedWith("QUILLOMAR_PROBE_LATE_FONT_MAP");
// the question's icon given once its first frame is painted, given before it is shown;
const Environment WITHOUT_LATE_ICON = probedWith("QUILLOMAR_PROBE_EARLY_ICON");
// the window made at its size, made at 350 x 350 and given its size by a reshape once there;
const Environment WITHOUT_FIRST_SIZE = probedWith("QUILLOMAR_PROBE_FIRST_SIZE_ALWAYS");
// the copy of the part in view, refused: a picture that the window cuts at the right is drawn
// in whole rows, cut by GL.
const Environment WITHOUT_PART_COPY = probedWith("QUILLOMAR_PROBE_NO_PART_COPY");
// A window narrower than the screen, as a window manager's frame makes it: it cuts the
// picture's columns. The samples stay inside it.
const char* const CUTTING_GEOMETRY = "1700x920";
const int CUTTING_SAMPLE_RIGHT = 1750;

int main(int argc, char** argv) {
  const bool startUpOnly = argc == 4 && strcmp(argv[3], "start-up") == 0;
  if (argc != 3 && !startUpOnly) {
    fprintf(stderr, "usage: viewer_bench VIEWER BARE_QUESTION [start-up]\n");
    return 2;
  }
  const auto absolute = [](const char* path) {
    return path[0] == '/' ? std::string(path) : std::string(getcwd(nullptr, 0)) + "/" + path;
  };
  const std::string viewer = absolute(argv[1]), bareQuestion = absolute(argv[2]);
  folder = makeFolder("viewer_bench");
  if (folder.empty()) return 1;
  // name, width, height
  const struct {
    const char* name;
    int width, height;
  } images[] = {{"image.tga", SIDE, SIDE},
                {"small.tga", SMALL_SIDE, SMALL_SIDE},
                {"large.tga", LARGE_SIDE, LARGE_SIDE},
                {"fit.tga", SCREEN_WIDTH, SCREEN_HEIGHT},
                {"screen.tga", LARGE_SCREEN_WIDTH, LARGE_SCREEN_HEIGHT}};
  std::vector<std::string> files = {folder + "/writeout.tga"};
  for (const auto& image : images) files.push_back(folder + "/" + image.name);
  removeOnInterrupt(files, folder);
  for (const auto& image : images)
    if (!writeImage(folder + "/" + image.name, image.width, image.height)) {
      fprintf(stderr, "viewer_bench: cannot write %s in %s\n", image.name, folder.c_str());
      return 1;
    }
  Server screen = openServer(SCREEN_WIDTH, SCREEN_HEIGHT);
  Server largeScreen = openServer(LARGE_SCREEN_WIDTH, LARGE_SCREEN_HEIGHT);
  if (screen.connection == nullptr || largeScreen.connection == nullptr) {
    fprintf(stderr, "viewer_bench: no X server of its own\n");
    closeServer(screen);
    closeServer(largeScreen);
    return 1;
  }

  // In turns, each program and its baseline, so that a change in the machine's speed falls on
  // both alike.
  std::vector<double> toQuestion, bareToQuestion, toPicture, redraws, resident, peak, fehToPicture,
      fehResident, fehPeak, atOnceLaunchToPicture, smallToPicture, smallAtOnceToPicture,
      smallAtOnceLaunchToPicture, fehSmallToPicture, fitLaunchToPicture, fitPeak,
      largeLaunchToPicture, largePeak, fitRedraws, largeRedraws, fittingRedraws, largeScreenPeak,
      largeScreenLargePeak, coldSmallToPicture, coldSmallAtOnceToPicture, pixelWarmedSmallToPicture,
      lateClearRedraws, cutRedraws, cutWholeRowRedraws, resizedSmallToPicture,
      lateFontMapToQuestion, earlyIconToQuestion, pixelWarmedToPicture, loadedAtAnswerToPicture,
      bareFrameRedraws, bareLargeFrameRedraws, largeWholeLaunchToPicture, largeWholePeak,
      lateWarmUpSmallAtOnceToPicture;
  const auto redrawsOf = [](const ViewerRun& run, std::vector<double>& into) {
    if (run.redraws.empty()) into.push_back(-1);
    into.insert(into.end(), run.redraws.begin(), run.redraws.end());
  };
  const auto mib = [](long kib) { return kib < 0 ? -1 : static_cast<double>(kib) / 1024; };
  for (int repetition = 1; repetition <= REPETITIONS; ++repetition) {
    fprintf(stderr, "viewer_bench: round %d of %d\n", repetition, REPETITIONS);
    use(screen);
    if (!startUpOnly) {
      const ViewerRun run = runViewer(viewer, "image.tga");
      toQuestion.push_back(run.toQuestion);
      toPicture.push_back(run.toPicture);
      redrawsOf(run, redraws);
      resident.push_back(mib(run.residentKiB));
      peak.push_back(mib(run.peakKiB));
      const FehRun feh = runFeh("image.tga");
      fehToPicture.push_back(feh.toPicture);
      fehResident.push_back(mib(feh.residentKiB));
      fehPeak.push_back(mib(feh.peakKiB));
      atOnceLaunchToPicture.push_back(runViewer(viewer, "image.tga", 0, 0).launchToPicture);
      viewerEnvironment = WITHOUT_PICTURE_AHEAD;
      pixelWarmedToPicture.push_back(runViewer(viewer, "image.tga", 0).toPicture);
      viewerEnvironment = WITHOUT_LOAD_WHILE_ASKING;
      loadedAtAnswerToPicture.push_back(runViewer(viewer, "image.tga", 0).toPicture);
      viewerEnvironment = WITHOUT_EARLY_CLEAR;
      redrawsOf(runViewer(viewer, "image.tga"), lateClearRedraws);
      viewerEnvironment.clear();
      viewerOptions = {"-geometry", CUTTING_GEOMETRY};
      sampleRight = CUTTING_SAMPLE_RIGHT;
      redrawsOf(runViewer(viewer, "image.tga"), cutRedraws);
      viewerEnvironment = WITHOUT_PART_COPY;
      redrawsOf(runViewer(viewer, "image.tga"), cutWholeRowRedraws);
      viewerEnvironment.clear();
      viewerOptions.clear();
      sampleRight = SAMPLE_RIGHT;
    }
    // The question's figures are small beside the machine's noise: a few more launches of each.
    for (int extra = 0; extra < QUESTION_LAUNCHES; ++extra) {
      bareToQuestion.push_back(runBareQuestion(bareQuestion));
      if (extra > 0 || startUpOnly) toQuestion.push_back(runBareQuestion(viewer));
      lateFontMapToQuestion.push_back(runBareQuestion(viewer, WITHOUT_EARLY_FONT_MAP));
      earlyIconToQuestion.push_back(runBareQuestion(viewer, WITHOUT_LATE_ICON));
    }
    sampleRight = SMALL_SIDE - 74;  // inside feh's window at (0, 0) too
    // A few tens of milliseconds each, and feh's moves by a quarter from launch to launch.
    for (int extra = 0; extra < SMALL_LAUNCHES; ++extra) {
      smallToPicture.push_back(runViewer(viewer, "small.tga", 0).toPicture);
      fehSmallToPicture.push_back(runFeh("small.tga").toPicture);
    }
    const ViewerRun smallAtOnce = runViewer(viewer, "small.tga", 0, 0);
    smallAtOnceToPicture.push_back(smallAtOnce.toPicture);
    smallAtOnceLaunchToPicture.push_back(smallAtOnce.launchToPicture);
    viewerEnvironment = WITHOUT_PICTURE_AHEAD;
    pixelWarmedSmallToPicture.push_back(runViewer(viewer, "small.tga", 0).toPicture);
    viewerEnvironment = WITHOUT_FIRST_SIZE;
    resizedSmallToPicture.push_back(runViewer(viewer, "small.tga", 0).toPicture);
    viewerEnvironment = WITHOUT_WARM_UP;
    coldSmallToPicture.push_back(runViewer(viewer, "small.tga", 0).toPicture);
    coldSmallAtOnceToPicture.push_back(runViewer(viewer, "small.tga", 0, 0).toPicture);
    viewerEnvironment = WITHOUT_EARLY_WARM_UP;
    lateWarmUpSmallAtOnceToPicture.push_back(runViewer(viewer, "small.tga", 0, 0).toPicture);
    viewerEnvironment.clear();
    sampleRight = SAMPLE_RIGHT;
    if (startUpOnly) continue;
    // A picture of the screen's size and one sixteen times as large, of which the viewer keeps
    // as much as the screen shows, both answered at once and both redrawn before their peak
    // memory is read.
    const ViewerRun fit = runViewer(viewer, "fit.tga", REDRAWS, 0);
    fitLaunchToPicture.push_back(fit.launchToPicture);
    fitPeak.push_back(mib(fit.peakKiB));
    redrawsOf(fit, fitRedraws);
    redrawsOf(runBareFrame("fit.tga"), bareFrameRedraws);
    const ViewerRun large = runViewer(viewer, "large.tga", REDRAWS, 0);
    largeLaunchToPicture.push_back(large.launchToPicture);
    largePeak.push_back(mib(large.peakKiB));
    // The same with the picture read whole and then cut, by the viewer built on a reader so.
    const ViewerRun largeWhole = runViewer(VIEWER_READING_WHOLE, "large.tga", REDRAWS, 0);
    largeWholeLaunchToPicture.push_back(largeWhole.launchToPicture);
    largeWholePeak.push_back(mib(largeWhole.peakKiB));
    use(largeScreen);
    const ViewerRun largeOnLarge = runViewer(viewer, "large.tga");
    redrawsOf(largeOnLarge, largeRedraws);
    largeScreenLargePeak.push_back(mib(largeOnLarge.peakKiB));
    redrawsOf(runViewer(viewer, "screen.tga"), fittingRedraws);
    redrawsOf(runBareFrame("screen.tga"), bareLargeFrameRedraws);
    largeScreenPeak.push_back(mib(runViewer(viewer, "image.tga", 0).peakKiB));
  }
  closeServer(screen);
  closeServer(largeScreen);
  for (const auto& image : images) unlink((folder + "/" + image.name).c_str());
  unlink((folder + "/writeout.tga").c_str());
  rmdir(folder.c_str());

  printf(
      "\nThe viewer and feh with 24-bit images on a %d x %d Xvfb, and the viewer on a %d x %d one "
      "(medians of %d launches each, %d for the question, %d for the 1024 x 1024 answer and "
      "feh's launch beside it; memory just freed before each; "
      "answered %d ms after the question is drawn unless said; %ld processors)\n",
      SCREEN_WIDTH, SCREEN_HEIGHT, LARGE_SCREEN_WIDTH, LARGE_SCREEN_HEIGHT, REPETITIONS,
      REPETITIONS * QUESTION_LAUNCHES, REPETITIONS * SMALL_LAUNCHES, READING_MS,
      sysconf(_SC_NPROCESSORS_ONLN));
  printHeading();
  const auto plain = [](const char* what, double value) { printf(GOAL_VALUE_ROW, what, value); };
  // A device's row: the median of the same launches without it, then whether the viewer's
  // `withDevice` is the less.
  const auto fasterWithDevice = [&plain](const char* without, const std::vector<double>& runs,
                                         const char* row, double withDevice) {
    const double withoutDevice = median(runs);
    plain(without, withoutDevice);
    printRow(row, ratio(withDevice, withoutDevice), "< 1", withDevice < withoutDevice);
  };
  const double question = median(toQuestion), bare = median(bareToQuestion);
  plain("viewer: launch -> question drawn, ms", question);
  plain("a program of its own showing the same dialog: launch -> drawn, ms", bare);
  printRow("viewer: launch -> question drawn / that program's", ratio(question, bare), "<= 1.15",
           question <= 1.15 * bare);
  // Pango's font map asked for early: the same launches with the font map left to GTK.
  fasterWithDevice("viewer, Pango's font map left to GTK: launch -> question drawn, ms",
                   lateFontMapToQuestion,
                   "viewer: launch -> question drawn / with the font map left to GTK", question);
  // The icon given once the question is drawn: the same launches giving it before it is shown.
  fasterWithDevice(
      "viewer, icon given before the question is shown: launch -> drawn, ms", earlyIconToQuestion,
      "viewer: launch -> question drawn / with the icon given before it is shown", question);

  const double picture = median(toPicture), fehPicture = median(fehToPicture);
  const double atOnce = median(atOnceLaunchToPicture);
  if (!startUpOnly) {
    plain("feh: launch -> picture, 4096 x 4096, ms", fehPicture);
    printRow("viewer: answer (after 300 ms) -> picture, 4096 x 4096, ms", picture, "<= feh's",
             picture <= fehPicture);
    printRow("viewer: answer (after 300 ms) -> picture / feh: launch -> picture",
             ratio(picture, fehPicture), "<= 1", picture <= fehPicture);
    // Drawn ahead, the screenful that the window's first frame draws: the same launches without.
    fasterWithDevice("viewer, picture not drawn ahead: answer -> picture, 4096, ms",
                     pixelWarmedToPicture,
                     "viewer: answer -> picture, 4096 x 4096 / picture not drawn ahead", picture);
    // The picture read while the question waits: the same launches reading it once answered,
    // which leaves nothing to draw ahead either.
    fasterWithDevice(
        "viewer, picture read once answered: answer -> picture, 4096, ms", loadedAtAnswerToPicture,
        "viewer: answer -> picture, 4096 x 4096 / picture read once answered", picture);
    plain("viewer, answered at once: launch -> picture, 4096 x 4096, ms", atOnce);
    plain("viewer, answered at once: launch -> picture / feh's, 4096 x 4096",
          ratio(atOnce, fehPicture));
  }

  const double small = median(smallToPicture), fehSmall = median(fehSmallToPicture);
  const double smallAtOnce = median(smallAtOnceToPicture);
  const double smallAtOnceLaunch = median(smallAtOnceLaunchToPicture);
  const double coldSmall = median(coldSmallToPicture);
  const double pixelWarmedSmall = median(pixelWarmedSmallToPicture);
  plain("feh: launch -> picture, 1024 x 1024, ms", fehSmall);
  plain("viewer: answer (after 300 ms) -> picture, 1024 x 1024, ms", small);
  printRow("viewer: answer (after 300 ms) -> picture / feh: launch -> picture, 1024",
           ratio(small, fehSmall), "<= 0.8", small <= 0.8 * fehSmall);
  plain("viewer, answered at once: answer -> picture, 1024 x 1024, ms", smallAtOnce);
  plain("viewer, answered at once: launch -> picture, 1024 x 1024, ms", smallAtOnceLaunch);
  plain("viewer, answered at once: launch -> picture / feh's, 1024 x 1024",
        ratio(smallAtOnceLaunch, fehSmall));
  // The warm-up's worth: the same launches with a warm-up that does nothing.
  plain("viewer without warm-up: answer -> picture, 1024 x 1024, ms", coldSmall);
  printRow("viewer: answer -> picture, 1024 x 1024 / without warm-up", ratio(small, coldSmall),
           "<= 0.8", small <= 0.8 * coldSmall);
  // The picture drawn at its size ahead: the same launches with a warm-up of a pixel alone. At
  // 1024 x 1024 what it saves is mostly done beside the first clear anyway; the row with a goal is
  // the screenful's, below.
  plain("viewer, picture not drawn ahead: answer -> picture, 1024, ms", pixelWarmedSmall);
  plain("viewer: answer -> picture, 1024 / picture not drawn ahead",
        ratio(small, pixelWarmedSmall));
  // The window made at its size: the same launches with a window made at the first size.
  fasterWithDevice("viewer, window made at 350 x 350, then fitted: answer -> picture, 1024, ms",
                   resizedSmallToPicture,
                   "viewer: answer -> picture, 1024 / window made at 350 x 350, then fitted",
                   small);
  // Answered at once, the main thread waits for what is left of the warm-up, begun as the toolkit
  // started: the same launches with the warm-up begun once the question is drawn.
  fasterWithDevice("viewer, warm-up begun once the question is drawn: answered at once, 1024, ms",
                   lateWarmUpSmallAtOnceToPicture,
                   "viewer: answered at once, 1024 / warm-up begun once the question is drawn",
                   smallAtOnce);
  // Answered at once, the answer comes before the warm-up has made its context, and the window
  // would make what is left in the same time: no goal.
  const double coldSmallAtOnce = median(coldSmallAtOnceToPicture);
  plain("viewer without warm-up: answered at once, 1024 x 1024, ms", coldSmallAtOnce);
  plain("viewer: answered at once, 1024 x 1024 / without warm-up",
        ratio(smallAtOnce, coldSmallAtOnce));
  if (startUpOnly) return 0;

  const double fit = median(fitLaunchToPicture), large = median(largeLaunchToPicture);
  plain("viewer, answered at once: launch -> picture, 1920 x 1080, ms", fit);
  plain("viewer, answered at once: launch -> picture, 8192 x 8192, ms", large);
  printRow("viewer, at once: launch -> picture, 8192 x 8192 / 1920 x 1080", ratio(large, fit),
           "<= 1.15", large <= 1.15 * fit);
  fasterWithDevice("viewer reading the picture whole, then cutting it: launch -> picture, ms",
                   largeWholeLaunchToPicture,
                   "viewer, at once: launch -> picture, 8192 / the picture read whole, then cut",
                   large);

  const double redraw = median(redraws);
  const double largeRedraw = median(largeRedraws), fitting = median(fittingRedraws);
  printRow("viewer: one redraw after an expose, 4096 x 4096, ms", redraw, "<= 10", redraw <= 10);
  // What a screenful costs this machine's GL, the same calls on a picture that fits.
  const double fitRedraw = median(fitRedraws);
  plain("viewer: redraw, 1920 x 1080 picture that fits, on 1920 x 1080, ms", fitRedraw);
  printRow("viewer: one redraw, 4096 x 4096 / 1920 x 1080 that fits", ratio(redraw, fitRedraw),
           "<= 1.25", redraw <= 1.25 * fitRedraw);
  // The same against a baseline apart from the viewer's code: the bare frame of a screenful.
  const double bareFrame = median(bareFrameRedraws);
  plain("a program of its own, a frame of 1920 x 1080, same calls: one redraw, ms", bareFrame);
  printRow("viewer: one redraw, 4096 x 4096 / that program's, 1920 x 1080",
           ratio(redraw, bareFrame), "<= 1.15", redraw <= 1.15 * bareFrame);
  // The clear flushed on its own, done while the picture is prepared: the same redraws without.
  fasterWithDevice("viewer, clear held for the frame's flush: one redraw, 4096, ms",
                   lateClearRedraws,
                   "viewer: one redraw, 4096 / the clear held for the frame's flush", redraw);
  // A window that cuts the picture draws a copy of the part in view: the same redraws without.
  const double cut = median(cutRedraws), cutWholeRows = median(cutWholeRowRedraws);
  plain("viewer, 1700 x 920 window (-geometry) cutting the picture: one redraw, ms", cut);
  plain("viewer, the same with whole rows drawn, cut by GL: one redraw, ms", cutWholeRows);
  printRow("viewer: redraw in a window that cuts the picture / whole rows cut by GL",
           ratio(cut, cutWholeRows), "<= 0.6", cut <= 0.6 * cutWholeRows);
  plain("viewer: redraw, 3840 x 2160 picture that fits, on 3840 x 2160, ms", fitting);
  plain("viewer: redraw, 8192 x 8192 picture on 3840 x 2160, ms", largeRedraw);
  printRow("viewer: redraw, 8192 x 8192 / 3840 x 2160 that fits", ratio(largeRedraw, fitting),
           "<= 1.25", largeRedraw <= 1.25 * fitting);
  const double bareLargeFrame = median(bareLargeFrameRedraws);
  plain("a program of its own, a frame of 3840 x 2160, same calls: one redraw, ms", bareLargeFrame);
  printRow("viewer: redraw, 8192 x 8192 / that program's, 3840 x 2160",
           ratio(largeRedraw, bareLargeFrame), "<= 1.15", largeRedraw <= 1.15 * bareLargeFrame);

  const double ours = median(peak), theirs = median(fehPeak);
  const double fitMemory = median(fitPeak), largeMemory = median(largePeak);
  plain("feh: peak memory (VmHWM), 4096 x 4096, MiB", theirs);
  plain("viewer: peak memory (VmHWM), 4096 x 4096, MiB", ours);
  printRow("viewer: peak memory / feh's, 4096 x 4096", ratio(ours, theirs), "<= 2",
           ours <= 2 * theirs);
  plain("viewer: resident memory (VmRSS) / feh's, picture shown, 4096",
        ratio(median(resident), median(fehResident)));
  plain("viewer: peak memory, 1920 x 1080 picture (answered at once), MiB", fitMemory);
  plain("viewer: peak memory, 8192 x 8192 picture (answered at once), MiB", largeMemory);
  printRow("viewer: peak memory, 8192 x 8192 / 1920 x 1080 picture", ratio(largeMemory, fitMemory),
           "<= 1.15", largeMemory <= 1.15 * fitMemory);
  fasterWithDevice(
      "viewer reading the picture whole, then cutting it: peak memory, 8192, MiB", largeWholePeak,
      "viewer: peak memory, 8192 x 8192 / the picture read whole, then cut", largeMemory);
  plain("viewer on 3840 x 2160: peak memory, 4096 x 4096, MiB", median(largeScreenPeak));
  plain("viewer on 3840 x 2160: peak memory, 8192 x 8192, MiB", median(largeScreenLargePeak));
  return 0;
}
