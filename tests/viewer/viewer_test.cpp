// Start-up, drawing, capture and keys, with GL and the toolkit replaced by a recording stand-in.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording_toolkit.h"
#include "render/render.h"
#include "render/view.h"
#include "tga_builder.h"
#include "viewer/command_line.h"
#include "viewer/file_error.h"
#include "viewer/fullscreen.h"
#include "viewer/keyboard.h"
#include "viewer/process.h"
#include "viewer/report.h"
#include "viewer/startup.h"

namespace {

const char* const KEY_SUMMARY =
    "\nTouches :\n"
    "\ts - sauvegarder l'image sous \"writeout.tga\"\n"
    "\tESC - Quitter\n";
// Start-up's calls, one line each (the start-up tests check orders among them), and runs of them.
const std::string INIT = "[glutInit 1 quillomar]\n";
const std::string DISPLAY_MODE = "[glutInitDisplayMode RGB|DOUBLE|DEPTH]\n";
const std::string QUESTION =
    "[askYesNo \"Start FullScreen?\" \"Click Yes to go to full screen (Recommended)\"]\n";
const std::string WINDOW_SIZE = "[glutInitWindowSize 350 350]\n";
const std::string WINDOW_POSITION = "[glutInitWindowPosition 100 100]\n";
const std::string CREATE_WINDOW = "[glutCreateWindow \"Quillomar (Brannovek)\"]\n";
const std::string WINDOW_CLASS = "[setWindowClass]\n";
const std::string WINDOW_ICON = "[setWindowIcon]\n";
const std::string GAME_MODE_STRING = "[glutGameModeString \"640x480:16\"]\n";
const std::string GAME_MODE_POSSIBLE = "[glutGameModeGet GLUT_GAME_MODE_POSSIBLE]\n";
const std::string HOLD_MODE = "[switchMonitorMode $DISPLAY]\n";
const std::string ENTER_GAME_MODE = "[glutEnterGameMode]\n";
const std::string MODE_SWITCH_DONE = "[switchMonitorMode done]\n";
const std::string SCREEN_WIDTH = "[glutGet GLUT_SCREEN_WIDTH]\n";
const std::string SCREEN_HEIGHT = "[glutGet GLUT_SCREEN_HEIGHT]\n";
const std::string DESKTOP_ROOM = "[desktopRoom]\n";
const std::string CLEAR_COLOR = "[glClearColor 0 0 0 0]\n";
const std::string SHADE_MODEL = "[glShadeModel GL_SMOOTH]\n";
const std::string DISPLAY_FUNC = "[glutDisplayFunc display]\n";
const std::string RESHAPE_FUNC = "[glutReshapeFunc reshape]\n";
const std::string KEYBOARD_FUNC = "[glutKeyboardFunc keyboard]\n";
const std::string MAIN_LOOP = "[glutMainLoop]\n";
const std::string WARM_UP_START = "[startWarmingUpDrawing]\n";
const std::string WARM_UP_DONE = "[finishWarmingUpDrawing]\n";
const std::string WARM_UP_RELEASED = "[releaseWarmUpBuffer]\n";
const std::string GAME_MODE_VIEWPORT = "[monitorViewport]\n";
// Before the window, whether a window manager keeps a work area.
const std::string HAS_WORK_AREA = "[desktopHasWorkArea]\n";
const char* const DRIVER_LINES = "Vendor\nRenderer\n1.0\n";
const char* const CREDITS = "\nAuteur: Brannovek\nhttp://www.example.org/quillomar/\n";

// The save key, as the user presses it.
void pressSave() { keyboard('s', 0, 0); }

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The transcript's lines, each with its newline, as the line constants above are written.
std::vector<std::string> linesOf(const std::string& transcript) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < transcript.size();) {
    size_t end = transcript.find('\n', at);
    if (end == std::string::npos) end = transcript.size() - 1;
    lines.push_back(transcript.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

// How often `line` is a line of the transcript.
size_t timesIn(const std::string& transcript, const std::string& line) {
  const std::vector<std::string> lines = linesOf(transcript);
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// What the user reads on the console: the transcript without its calls.
std::string consoleOf(const std::string& transcript) {
  std::string text;
  for (const std::string& line : linesOf(transcript))
    if (line[0] != '[') text += line;
  return text;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lines that must come in this order, whatever comes between them.
using Chain = std::vector<std::string>;

// Whether each chain's lines are lines of the transcript, each after the one before it. Lines of
// different chains may come in any order among themselves.
testing::AssertionResult inOrder(const std::string& transcript, const std::vector<Chain>& chains) {
  const std::vector<std::string> lines = linesOf(transcript);
  for (const Chain& chain : chains) {
    auto from = lines.begin();
    for (size_t i = 0; i < chain.size(); ++i) {
      const auto found = std::find(from, lines.end(), chain[i]);
      if (found != lines.end()) {
        from = found + 1;
        continue;
      }
      if (std::find(lines.begin(), lines.end(), chain[i]) == lines.end())
        return testing::AssertionFailure() << "missing: " << chain[i] << "in:\n" << transcript;
      return testing::AssertionFailure()
             << "expected in this order:\n  " << chain[i - 1] << "  " << chain[i] << "in:\n"
             << transcript;
    }
  }
  return testing::AssertionSuccess();
}

// The orders every start-up relies on. The toolkit starts before the question, whose answer
// decides the window. Whatever needs the window comes after it: its class, the driver's texts
// (glGetString answers only in a GL context), the scene state and the callbacks (freeglut sets
// them on the current window). The event loop, which never returns, comes last. The scene
// state's two calls, the callbacks among themselves, and glutInit and the display mode are free.
// The drawing is warmed up on the toolkit's connection once the toolkit has started, before the
// question, and is done with it before the answer brings a window there; its off-screen buffer
// goes once the window has taken its context. The toolkit reports its own errors throughout, and
// ends as it does (leaving the game mode first): a failure of glutInit ends the process before
// the question. Each of these happens once.
testing::AssertionResult keepsStartUpOrders(const std::string& transcript, bool gameMode,
                                            const std::string& windowSize = WINDOW_SIZE) {
  const std::string& window = gameMode ? ENTER_GAME_MODE : CREATE_WINDOW;
  for (const std::string& once :
       {INIT, QUESTION, window, WARM_UP_START, WARM_UP_DONE, WARM_UP_RELEASED, MAIN_LOOP})
    if (timesIn(transcript, once) != 1)
      return testing::AssertionFailure() << "not once: " << once << "in:\n" << transcript;
  if (transcript.find("[glutInitErrorFunc") != std::string::npos)
    return testing::AssertionFailure() << "the toolkit's errors taken over, in:\n" << transcript;
  std::vector<Chain> orders = {
      {INIT, QUESTION, window},
      {DISPLAY_MODE, QUESTION},
      {INIT, WARM_UP_START, QUESTION, WARM_UP_DONE, window, WARM_UP_RELEASED},
      {window, WINDOW_CLASS},
      {window, WINDOW_ICON},
      {window, "Vendor\n"},
      {window, CLEAR_COLOR},
      {window, SHADE_MODEL},
      {window, DISPLAY_FUNC, MAIN_LOOP},
      {window, RESHAPE_FUNC, MAIN_LOOP},
      {window, KEYBOARD_FUNC, MAIN_LOOP},
  };
  if (gameMode) {
    // The mode is named, found possible and entered; then its window is fitted to the monitor.
    orders.push_back({QUESTION, WARM_UP_DONE, GAME_MODE_STRING, GAME_MODE_POSSIBLE, window,
                      "[glutPositionWindow 0 0]\n"});
    orders.push_back({window, "[glutReshapeWindow 640 480]\n"});
    // The mode is kept before the switch, and a restore held off until it is made.
    orders.push_back({GAME_MODE_POSSIBLE, HOLD_MODE, window, "[monitorViewport]\n",
                      MODE_SWITCH_DONE, MAIN_LOOP});
  } else {
    // A window's first size and place count only when set before it is made.
    orders.push_back({QUESTION, windowSize, window});
    orders.push_back({QUESTION, WINDOW_POSITION, window});
  }
  const testing::AssertionResult kept = inOrder(transcript, orders);
  if (!kept) return kept;
  if (!endsWith(transcript, MAIN_LOOP))
    return testing::AssertionFailure() << "not last: " << MAIN_LOOP << "in:\n" << transcript;
  return testing::AssertionSuccess();
}

// An uncompressed image.tga of the given size, every pixel grey, or its header alone.
void writeImage(int width, int height, unsigned char depth = 24, bool withPixels = true) {
  TgaLayout layout;
  layout.width = static_cast<unsigned>(width);
  layout.height = static_cast<unsigned>(height);
  layout.bits = depth;
  const Bytes bytes = tgaFile(
      layout, [](size_t) { return 0x80; }, withPixels ? SIZE_MAX : 0);
  std::ofstream("image.tga", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Each test runs in a folder of its own, from a fresh process's state.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/viewer-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    ASSERT_EQ(chdir(folder.c_str()), 0);
    resetToolkit();
  }
  void TearDown() override {
    free(image.pixels);
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(system(("rm -rf " + folder).c_str()), 0);
  }

  // What the viewer's start-up calls and prints, in order.
  static std::string startUp() {
    testing::internal::CaptureStdout();
    char program[] = "quillomar";
    char* argv[] = {program, nullptr};
    runViewer(1, argv);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  template <typename Action>
  static std::string transcript(Action action) {
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  std::string folder;
};

// Made at the picture's size: no frame is drawn at a size about to change.
TEST_F(Viewer, StartsInAWindowFittedToTheImage) {
  writeImage(320, 200);
  const std::string out = startUp();
  const std::string fit = "[glutInitWindowSize 320 200]\n";
  EXPECT_EQ(consoleOf(out), std::string(DRIVER_LINES) + KEY_SUMMARY);
  EXPECT_TRUE(keepsStartUpOrders(out, false, fit));
  EXPECT_TRUE(inOrder(out, {{QUESTION, SCREEN_WIDTH, fit}, {SCREEN_HEIGHT, fit}}));
  EXPECT_EQ(out.find("[glutReshapeWindow"), std::string::npos) << out;
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.format, static_cast<uint32_t>(GL_RGB));
}

TEST_F(Viewer, WithoutAnImageReportsAfterTheKeysAndKeepsTheFirstWindowSize) {
  const std::string out = startUp();
  EXPECT_EQ(consoleOf(out), std::string(DRIVER_LINES) + KEY_SUMMARY + "erreur chargement TGA\n");
  EXPECT_TRUE(keepsStartUpOrders(out, false));
  EXPECT_EQ(out.find("[glutReshapeWindow"), std::string::npos) << out;
}

TEST_F(Viewer, ARefusedDepthStillGetsTheWindowSizeFromTheHeader) {
  writeImage(20, 10, 15);
  const std::string out = startUp();
  const std::string fit = "[glutInitWindowSize 20 10]\n";
  EXPECT_TRUE(inOrder(out, {{fit, CREATE_WINDOW, "erreur chargement TGA\n"}}));
  EXPECT_EQ(out.find("[glutReshapeWindow"), std::string::npos) << out;
}

// Standard output keeps its one French line; standard error says which file and why.
TEST_F(Viewer, AFailedLoadNamesTheFileAndTheCauseOnStandardError) {
  struct Case {
    const char* file;  // null: image.tga, which is missing
    unsigned char depth;
    const char* error;
  } cases[] = {
      {nullptr, 24, "quillomar: image.tga: No such file or directory\n"},
      {"a folder/its image.tga", 15,
       "quillomar: a folder/its image.tga: 15 bits per pixel is not read (8, 16, 24 or 32)\n"},
      {"a folder/its image.tga", 24, ""},
  };
  ASSERT_EQ(mkdir("a folder", 0755), 0);
  for (const Case& c : cases) {
    free(image.pixels);
    resetToolkit();
    imageFile = c.file != nullptr ? c.file : "image.tga";
    if (c.file != nullptr) {
      writeImage(2, 2, c.depth);
      ASSERT_EQ(rename("image.tga", c.file), 0);
    }
    testing::internal::CaptureStderr();
    const std::string out = startUp();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(out.find("erreur chargement TGA\n") != std::string::npos, *c.error != '\0') << out;
  }
}

TEST_F(Viewer, AFailedSaveNamesTheCaptureAndTheCauseOnStandardErrorOnly) {
  ASSERT_EQ(mkdir("writeout.tga", 0755), 0);
  testing::internal::CaptureStderr();
  const std::string calls = transcript(pressSave);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillomar: writeout.tga: Is a directory\n");
  EXPECT_EQ(calls.find("quillomar"), std::string::npos);
  // The capture itself prints nothing: its cause goes to the viewer, which tells it.
  char cause[64] = "";
  testing::internal::CaptureStderr();
  bool saved = true;
  transcript([&] { saved = captureScreen(cause, sizeof cause); });
  EXPECT_FALSE(saved);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(cause, "Is a directory");
}

// With no window manager nothing else decides the window's size: it is made at the size the
// screen has room for, and no frame is drawn at a size about to change.
TEST_F(Viewer, TheWindowIsNeverAskedToBeLargerThanTheScreen) {
  struct Case {
    int width, height, depth, screenWidth, screenHeight;
    const char* size;
  } cases[] = {
      {2000, 1500, 24, 1280, 1024, "[glutInitWindowSize 1280 1024]\n"},
      {2000, 100, 24, 1024, 768, "[glutInitWindowSize 1024 100]\n"},
      {100, 2000, 24, 1024, 768, "[glutInitWindowSize 100 768]\n"},
      {1024, 768, 24, 1024, 768, "[glutInitWindowSize 1024 768]\n"},
      {1000, 700, 24, 1024, 768, "[glutInitWindowSize 1000 700]\n"},    // on the screen at 0, 0
      {32767, 32767, 8, 1024, 768, "[glutInitWindowSize 1024 768]\n"},  // headers alone
      {32766, 32766, 32, 1024, 768, "[glutInitWindowSize 1024 768]\n"},
  };
  for (const Case& c : cases) {
    resetToolkit();
    writeImage(c.width, c.height, static_cast<unsigned char>(c.depth), c.width < 4096);
    answers.screenWidth = c.screenWidth;
    answers.screenHeight = c.screenHeight;
    const std::string out = startUp();
    EXPECT_TRUE(inOrder(out, {{QUESTION, SCREEN_WIDTH, HAS_WORK_AREA, c.size, CREATE_WINDOW}}))
        << c.width << "x" << c.height;
    EXPECT_EQ(out.find("[glutReshapeWindow"), std::string::npos) << out;
    free(image.pixels);
    image.pixels = nullptr;
  }
}

// No window is larger than the screen, in the game mode either, and a larger picture is drawn from
// the lower-left corner: only that part of it is kept.
TEST_F(Viewer, KeepsOfAPictureOnlyWhatTheScreenCanShow) {
  for (const bool gameMode : {false, true}) {
    resetToolkit();
    writeImage(3000, 500);
    answers.yesToFullScreen = answers.gameModePossible = gameMode;
    startUp();
    EXPECT_EQ(image.width, 1024) << (gameMode ? "game mode" : "window");
    EXPECT_EQ(image.height, 500);
    free(image.pixels);
    image.pixels = nullptr;
  }
}

// Under a window manager the window's frame must fit the work area too, and a picture that does
// not fit at the window's place is given its room once the window and its frame are there;
// frame sides that make no sense leave at least a pixel.
TEST_F(Viewer, UnderAWindowManagerTheWindowAndItsFrameFitTheWorkArea) {
  struct Case {
    int width, height;
    DesktopRoom desktop;
    const char* reshape;
  } cases[] = {
      {6000, 4000, {1024, 768, 1, 1, 20, 5}, "[glutReshapeWindow 1022 743]\n"},
      {6000, 4000, {1024, 740, 0, 0, 0, 0}, "[glutReshapeWindow 1024 740]\n"},    // a panel
      {1000, 700, {1024, 768, 1, 1, 20, 5}, "[glutReshapeWindow 1000 700]\n"},    // it fits
      {6000, 4000, {4096, 4096, 1, 1, 20, 5}, "[glutReshapeWindow 1022 743]\n"},  // >= screen
      {6000, 4000, {1024, 768, -3, -3, -3, -3}, "[glutReshapeWindow 1024 768]\n"},
      {6000, 4000, {1024, 768, 2000, 0, 0, 900}, "[glutReshapeWindow 1 1]\n"},
  };
  for (const Case& c : cases) {
    resetToolkit();
    writeImage(c.width, c.height, 24, false);
    answers.desktop = c.desktop;
    const std::string out = startUp();
    EXPECT_TRUE(inOrder(out, {{WINDOW_SIZE, CREATE_WINDOW, DESKTOP_ROOM, c.reshape, MAIN_LOOP}}))
        << c.desktop.workWidth << "x" << c.desktop.workHeight << " " << c.desktop.frameLeft;
    free(image.pixels);
    image.pixels = nullptr;
  }
}

// The user's -geometry wins over the window's own first size and place and over its later fit,
// side by side; the screen, or under a window manager the room the picture would get, still
// limits the size. A window manager puts the frame's corner where the window is asked to be, so
// a place counted from the screen's far edges is asked again once the frame is known.
TEST_F(Viewer, TheUsersGeometryWinsOverTheWindowsOwnSizeAndPlace) {
  struct Case {
    int width, height;  // of the picture; 0: no image.tga
    const char* geometry;
    bool underWindowManager;  // one with a frame of 1, 1, 20, 5 round the window
    const char* size;
    const char* position;
    const char* reshape;  // null: none
    const char* move;     // once the frame is known; null: none
  } cases[] = {
      {320, 200, "300x200+50+60", false, "300 200", "50 60", nullptr, nullptr},
      {320, 200, "+40+30", false, "320 200", "40 30", nullptr, nullptr},
      {320, 200, "2000x100", false, "1024 100", "100 100", nullptr, nullptr},
      {320, 200, "x90", false, "320 90", "100 100", nullptr, nullptr},
      {320, 200, "-0-0", false, "320 200", "704 568", nullptr, nullptr},
      {320, 200, "100x50-10+0", false, "100 50", "914 0", nullptr, nullptr},
      {0, 0, "300x200", false, "300 200", "100 100", nullptr, nullptr},
      {320, 200, "junk", false, "320 200", "100 100", nullptr, nullptr},
      {6000, 4000, "500x400", true, "500 400", "100 100", nullptr, nullptr},
      // The side the user left out gets the room the window manager leaves it.
      {6000, 4000, "500", true, "500 350", "100 100", "500 743", nullptr},
      // A picture that fits at the user's place is made at its size at once.
      {1000, 700, "+10+10", true, "1000 700", "10 10", nullptr, nullptr},
      {1000, 700, "+100+100", true, "350 350", "100 100", "1000 700", nullptr},
      {320, 200, "5000x5000", true, "320 200", "100 100", "1022 743", nullptr},
      {0, 0, "1000x600", true, "350 350", "100 100", "1000 600", nullptr},
      // 1024 - (1 + 320 + 1), 768 - (20 + 200 + 5) - 10
      {320, 200, "-0-10", true, "320 200", "704 558", nullptr, "702 533"},
      {0, 0, "+7-0", true, "350 350", "7 418", nullptr, "7 393"},
      {320, 200, "+7+8", true, "320 200", "7 8", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    resetToolkit();
    if (c.width > 0) writeImage(c.width, c.height, 24, c.width < 4096);
    const char* argv[] = {"quillomar", "-geometry", c.geometry, nullptr};
    userGeometry = parseCommandLine(3, argv).geometry;
    if (c.underWindowManager) answers.desktop = {1024, 768, 1, 1, 20, 5};
    testing::internal::CaptureStderr();  // the short and the missing file's lines
    const std::string out = startUp();
    testing::internal::GetCapturedStderr();
    const std::string size = std::string("[glutInitWindowSize ") + c.size + "]\n";
    const std::string position = std::string("[glutInitWindowPosition ") + c.position + "]\n";
    EXPECT_TRUE(
        inOrder(out, {{QUESTION, size, CREATE_WINDOW}, {QUESTION, position, CREATE_WINDOW}}))
        << c.geometry;
    const std::string reshape =
        c.reshape ? std::string("[glutReshapeWindow ") + c.reshape + "]\n" : "[glutReshapeWindow";
    EXPECT_EQ(out.find(reshape) != std::string::npos, c.reshape != nullptr) << c.geometry << "\n"
                                                                            << out;
    const std::string move =
        c.move ? std::string("[glutPositionWindow ") + c.move + "]\n" : "[glutPositionWindow";
    EXPECT_EQ(out.find(move) != std::string::npos, c.move != nullptr) << c.geometry << "\n" << out;
    if (c.move != nullptr)
      EXPECT_TRUE(inOrder(out, {{CREATE_WINDOW, DESKTOP_ROOM, move, MAIN_LOOP}}));
    free(image.pixels);
    image.pixels = nullptr;
    remove("image.tga");
  }
}

// A file cut short is shown; standard error says how much of it there was, standard output
// keeps the console texts alone.
TEST_F(Viewer, AShortFileIsShownAndSaysSoOnStandardError) {
  writeImage(320, 200);
  ASSERT_EQ(truncate("image.tga", 18 + 99999), 0);
  testing::internal::CaptureStderr();
  const std::string out = startUp();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quillomar: image.tga: the file ends after 99,999 of 192,000 bytes of pixels; the "
            "rest is black\n");
  EXPECT_EQ(consoleOf(out), std::string(DRIVER_LINES) + KEY_SUMMARY);
  EXPECT_NE(out.find("[glutInitWindowSize 320 200]\n"), std::string::npos) << out;
}

// Start-up begins the load before the question; without that, the scene loads the image itself.
TEST_F(Viewer, SceneLoadsTheImageWhenNoLoadWasStartedAhead) {
  writeImage(30, 20);
  const std::string out = transcript(initScene);
  EXPECT_EQ(out.find("erreur chargement TGA"), std::string::npos) << out;
  EXPECT_NE(out.find("[glutReshapeWindow 30 20]\n"), std::string::npos) << out;
  EXPECT_EQ(image.width, 30);
  EXPECT_EQ(image.format, static_cast<uint32_t>(GL_RGB));
}

// What errno held before the load says nothing of it: an empty file is said to be empty.
TEST_F(Viewer, AnEmptyFileIsSaidToBeEmptyWhateverErrnoHeldBefore) {
  std::ofstream("image.tga").close();
  testing::internal::CaptureStderr();
  transcript([] {
    errno = EACCES;
    initScene();
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillomar: image.tga: the file is empty\n");
}

TEST_F(Viewer, NullDriverTextsPrintAsNull) {
  answers.vendor = nullptr;
  answers.version = nullptr;
  EXPECT_NE(startUp().find("\n(null)\nRenderer\n(null)\n\nTouches :\n"), std::string::npos);
}

TEST_F(Viewer, FullScreenWhenAskedAndPossibleMakesNoOrdinaryWindowAndFitsTheGameModeOne) {
  writeImage(320, 200);
  answers.yesToFullScreen = true;
  answers.gameModePossible = true;
  const std::string out = startUp();
  EXPECT_EQ(consoleOf(out), std::string(DRIVER_LINES) + KEY_SUMMARY);
  EXPECT_TRUE(keepsStartUpOrders(out, true));
  for (const char* call : {"[glutInitWindowSize", "[glutInitWindowPosition", "[glutCreateWindow"})
    EXPECT_EQ(out.find(call), std::string::npos) << call << " in:\n" << out;
  EXPECT_TRUE(fullScreen);
}

TEST_F(Viewer, TheGameModeWindowIsMadeWhatTheMonitorShows) {
  struct Case {
    bool knowsViewport;
    int x, y;
    const char* position;
  } cases[] = {
      {true, 0, 0, "[glutPositionWindow 0 0]\n"},
      {true, 384, 288, "[glutPositionWindow 384 288]\n"},
      {false, 384, 288, "[glutPositionWindow 0 0]\n"},
  };
  for (const Case& c : cases) {
    resetToolkit();
    answers.yesToFullScreen = true;
    answers.gameModePossible = true;
    answers.knowsViewport = c.knowsViewport;
    answers.viewportX = c.x;
    answers.viewportY = c.y;
    // Fitted once the mode is entered, before a restore may run.
    const std::string out = transcript([] { askFullScreen(); });
    const std::string reshape = "[glutReshapeWindow 640 480]\n";
    EXPECT_TRUE(
        inOrder(out, {{QUESTION, WARM_UP_DONE, GAME_MODE_STRING, GAME_MODE_POSSIBLE, HOLD_MODE,
                       ENTER_GAME_MODE, GAME_MODE_VIEWPORT, c.position, MODE_SWITCH_DONE},
                      {ENTER_GAME_MODE, reshape, MODE_SWITCH_DONE}}));
    EXPECT_EQ(timesIn(out, reshape), 1u) << out;
    EXPECT_EQ(monitorView.width, 640);
    EXPECT_EQ(monitorView.height, 480);
    EXPECT_EQ(monitorView.x, c.knowsViewport ? c.x : 0);
    EXPECT_EQ(monitorView.y, c.knowsViewport ? c.y : 0);
  }
}

TEST_F(Viewer, TheMonitorsModeIsKeptOnTheToolkitsDisplay) {
  answers.yesToFullScreen = true;
  answers.gameModePossible = true;
  displayName = ":7";
  EXPECT_NE(transcript([] { askFullScreen(); }).find("[switchMonitorMode :7]\n"),
            std::string::npos);
}

TEST_F(Viewer, FullScreenThatIsNotPossibleFallsBackToTheWindowSilently) {
  writeImage(320, 200);
  answers.yesToFullScreen = true;
  const std::string out = startUp();
  const std::string fit = "[glutInitWindowSize 320 200]\n";
  for (const std::string& call : {HOLD_MODE, ENTER_GAME_MODE, std::string("[glutReshapeWindow")})
    EXPECT_EQ(out.find(call), std::string::npos) << call << " in:\n" << out;
  EXPECT_EQ(consoleOf(out), std::string(DRIVER_LINES) + KEY_SUMMARY);
  EXPECT_TRUE(keepsStartUpOrders(out, false, fit));
  // The window is made once the game mode is found not possible.
  EXPECT_TRUE(inOrder(out, {{QUESTION, GAME_MODE_STRING, GAME_MODE_POSSIBLE, fit},
                            {GAME_MODE_POSSIBLE, WINDOW_POSITION}}));
  EXPECT_FALSE(fullScreen);
}

TEST(ViewGeometry, CentresEachHalfOnItsOwnAndClampsAtTheCorner) {
  struct Case {
    int area, picture, origin;
  } cases[] = {
      {350, 101, 125},  // 175 - 50, not (350 - 101) / 2
      {350, 350, 0},    {351, 100, 125},
      {1024, 640, 192}, {200, 300, 0},  // larger than the window: drawn from the corner
      {350, 0, 175},
  };
  for (const Case& c : cases)
    EXPECT_EQ(centredOrigin(c.area, c.picture), c.origin) << c.area << " " << c.picture;
}

TEST(ViewGeometry, AWindowsRoomIsTheWorkAreaLessTheFrameWithinTheScreen) {
  struct Case {
    int screen, workArea, before, after, room;
  } cases[] = {
      {768, 0, 20, 5, 768},    {768, -1, 20, 5, 768},  // no window manager: the screen
      {768, 768, 20, 5, 743},  {768, 740, 0, 0, 740},  {768, 9000, 20, 5, 743},
      {768, 768, -20, 5, 763}, {768, 768, 700, 68, 1}, {768, 768, 2147483647, 2147483647, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowRoom(c.screen, c.workArea, c.before, c.after), c.room)
        << c.workArea << " " << c.before << " " << c.after;
}

TEST(ViewGeometry, TheMonitorsViewWithinTheWindowCountsRowsUpFromTheBottom) {
  struct Case {
    PixelRect view;
    int windowX, windowY, windowHeight;
    PixelRect area;
  } cases[] = {
      {{0, 0, 640, 480}, 0, 0, 480, {0, 0, 640, 480}},    // the window is the view
      {{0, 0, 640, 480}, 0, 0, 768, {0, 288, 640, 480}},  // a window over the whole screen
      {{384, 288, 640, 480}, 0, 0, 768, {384, 0, 640, 480}},
      {{100, 50, 640, 480}, 20, 10, 600, {80, 80, 640, 480}},
  };
  for (const Case& c : cases) {
    const PixelRect area = monitorArea(c.view, c.windowX, c.windowY, c.windowHeight);
    EXPECT_EQ(area.x, c.area.x) << c.windowHeight;
    EXPECT_EQ(area.y, c.area.y) << c.windowHeight;
    EXPECT_EQ(area.width, c.area.width);
    EXPECT_EQ(area.height, c.area.height);
  }
}

const std::string VIEWPORT_350_200 = "[glViewport 0 0 350 200]\n";
const std::string PIXEL_PROJECTION_350_200 =
    "[glMatrixMode GL_PROJECTION]\n"
    "[glLoadIdentity]\n"
    "[glOrtho 0 350 0 200 -1 1]\n"
    "[glMatrixMode GL_MODELVIEW]\n"
    "[glLoadIdentity]\n";
const std::string CLEAR = "[glClear COLOR|DEPTH]\n";
const std::string LOAD_IDENTITY = "[glLoadIdentity]\n";
const std::string UNPACK_ALIGNMENT = "[glPixelStorei GL_UNPACK_ALIGNMENT 1]\n";
const std::string FLUSH = "[glFlush]\n";
const std::string SWAP = "[glutSwapBuffers]\n";

// The orders a frame drawn from `rasterPos` with `drawPixels` needs: the buffer cleared before
// the image is drawn into it, and flushed first, so that the clear is under way meanwhile; the
// model view reset and the rows' packing set before the raster position and the image that use
// them; the drawing flushed.
std::vector<Chain> frameOrders(const std::string& rasterPos, const std::string& drawPixels) {
  return {{CLEAR, FLUSH, drawPixels, FLUSH},
          {LOAD_IDENTITY, rasterPos, drawPixels},
          {UNPACK_ALIGNMENT, drawPixels}};
}

TEST_F(Viewer, ReshapeSetsAPixelProjectionAndCentresOnTheWindow) {
  image.width = 101;
  image.height = 51;
  answers.windowWidth = 350;
  answers.windowHeight = 200;
  const std::string out = transcript([] { reshape(350, 200); });
  // The projection is set on the projection matrix, then drawing starts from an identity model
  // view: both matrices are reset before they are used. The window fits: it stays as it is.
  EXPECT_TRUE(inOrder(out, {{VIEWPORT_350_200}, linesOf(PIXEL_PROJECTION_350_200)}));
  EXPECT_EQ(out.find("[glutReshapeWindow"), std::string::npos) << out;
  EXPECT_EQ(rasterX, 125);
  EXPECT_EQ(rasterY, 75);
}

// The calls of a pixel projection for a window `width` x `height`.
std::string projection(int width, int height) {
  return "[glMatrixMode GL_PROJECTION]\n[glLoadIdentity]\n[glOrtho 0 " + std::to_string(width) +
         " 0 " + std::to_string(height) + " -1 1]\n[glMatrixMode GL_MODELVIEW]\n[glLoadIdentity]\n";
}
const std::string VIEWPORT_1024 = "[glViewport 0 0 1024 ";

TEST_F(Viewer, ReshapeInFullScreenCentresOnWhatTheMonitorShows) {
  struct Case {
    int windowHeight, imageWidth, imageHeight, rasterX, rasterY;
  } cases[] = {
      {480, 320, 200, 160, 140},       {480, 101, 61, 270, 210},
      {480, 1100, 800, 0, 0},           // larger: from the view's lower-left corner
      {768, 320, 200, 160, 288 + 140},  // a window over the whole 1024 x 768 screen
      {768, 1100, 800, 0, 288},
  };
  for (const Case& c : cases) {
    resetToolkit();
    fullScreen = true;
    monitorView = {0, 0, 640, 480};
    answers.windowX = answers.windowY = 0;
    answers.windowWidth = 1024;
    answers.windowHeight = c.windowHeight;
    image.width = static_cast<int16_t>(c.imageWidth);
    image.height = static_cast<int16_t>(c.imageHeight);
    const std::string out = transcript([&c] { reshape(1024, c.windowHeight); });
    EXPECT_TRUE(inOrder(out, {{VIEWPORT_1024 + std::to_string(c.windowHeight) + "]\n"},
                              linesOf(projection(1024, c.windowHeight))}));
    // Centred on what the window's place shows, not on the screen's size.
    EXPECT_EQ(out.find("SCREEN", out.find("[glViewport")), std::string::npos) << out;
    EXPECT_EQ(rasterX, c.rasterX) << c.imageWidth << " " << c.windowHeight;
    EXPECT_EQ(rasterY, c.rasterY) << c.imageHeight << " " << c.windowHeight;
  }
}

TEST_F(Viewer, DisplayDrawsTheImageAtTheOriginAndSwaps) {
  image = {GL_RGB, 101, 3, 24, nullptr};
  rasterX = 125;
  rasterY = 7;
  const std::string out = transcript(display);
  const std::string rasterPos = "[glRasterPos2i 125 7]\n";
  const std::string drawPixels = "[glDrawPixels 101 3 GL_RGB GL_UNSIGNED_BYTE image.pixels]\n";
  EXPECT_TRUE(inOrder(out, frameOrders(rasterPos, drawPixels)));
  EXPECT_EQ(timesIn(out, drawPixels), 1u) << out;
  EXPECT_TRUE(endsWith(out, FLUSH + SWAP)) << out;  // the finished frame is shown
}

// A picture larger than the window is drawn only as far as the window shows it, the same pixels
// at the same place; whole rows come from the picture, a part cut at the right from a copy.
TEST_F(Viewer, FramesDrawOnlyThePartOfThePictureInTheWindow) {
  struct Case {
    int bits, windowWidth, windowHeight;
    const char* draw;
  } cases[] = {
      {24, 6, 4, "[glDrawPixels 5 3 GL_RGB GL_UNSIGNED_BYTE image.pixels]\n"},  // fits, centred
      {24, 5, 2, "[glDrawPixels 5 2 GL_RGB GL_UNSIGNED_BYTE image.pixels]\n"},
      {24, 3, 2, "[glDrawPixels 3 2 GL_RGB GL_UNSIGNED_BYTE a copy]\n"},
      {24, 2, 9, "[glDrawPixels 2 3 GL_RGB GL_UNSIGNED_BYTE a copy]\n"},
      {16, 3, 2, "[glDrawPixels 3 2 GL_RGB GL_UNSIGNED_BYTE a copy]\n"},  // 3 bytes a pixel
      {8, 4, 1, "[glDrawPixels 4 1 GL_LUMINANCE GL_UNSIGNED_BYTE a copy]\n"},
      {32, 1, 3, "[glDrawPixels 1 3 GL_RGBA GL_UNSIGNED_BYTE a copy]\n"},
  };
  for (const Case& c : cases) {
    resetToolkit();
    const size_t pixelBytes = c.bits == 16 ? 3 : static_cast<size_t>(c.bits) / 8;
    std::vector<unsigned char> picture(5 * 3 * pixelBytes);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i);
    const uint32_t format = c.bits == 8 ? GL_LUMINANCE : c.bits == 32 ? GL_RGBA : GL_RGB;
    image = {format, 5, 3, static_cast<uint8_t>(c.bits), picture.data()};
    answers.windowWidth = c.windowWidth;
    answers.windowHeight = c.windowHeight;
    reshape(c.windowWidth, c.windowHeight);
    const std::string out = transcript(display);
    EXPECT_NE(out.find(c.draw), std::string::npos) << c.bits << " " << c.windowWidth << "\n" << out;
    // The rows and columns in view, from the lower-left corner.
    const size_t width = static_cast<size_t>(std::min(5, c.windowWidth));
    const size_t height = static_cast<size_t>(std::min(3, c.windowHeight));
    std::vector<unsigned char> inView;
    for (size_t row = 0; row < height; ++row) {
      const unsigned char* start = picture.data() + row * 5 * pixelBytes;
      inView.insert(inView.end(), start, start + width * pixelBytes);
    }
    EXPECT_EQ(drawnPixels, inView) << c.bits << " " << c.windowWidth;
    // A capture draws the same.
    transcript(pressSave);
    EXPECT_EQ(drawnPixels, inView) << c.bits << " " << c.windowWidth;
    image = TgaImage();
  }
}

// The text a frame draws in the bitmap font, a space between lines, and how many glyphs it drew
// before its swap.
std::string drawnText(const std::string& frameCalls) {
  std::string text;
  bool newLine = false;
  for (const std::string& line : linesOf(frameCalls)) {
    int glyph = 0;
    if (sscanf(line.c_str(), "[glutBitmapCharacter 9x15 %d]", &glyph) == 1) {
      if (newLine && !text.empty()) text += ' ';
      text += static_cast<char>(glyph);
      newLine = false;
    } else if (line.compare(0, 14, "[glRasterPos2i") == 0) {
      newLine = true;
    }
  }
  return text;
}

// Asked for on the command line, a failed load's reason is drawn in the window too, in the same
// words as on standard error; unasked, the window stays black, and standard output is the same
// either way.
TEST_F(Viewer, AFailedLoadIsToldInTheWindowWhenAskedAndOnlyThen) {
  for (const bool asked : {false, true}) {
    resetToolkit();
    showLoadFailureInWindow = asked;
    writeImage(20, 10, 15);
    testing::internal::CaptureStderr();
    const std::string out = startUp();
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(consoleOf(out), std::string(DRIVER_LINES) + KEY_SUMMARY + "erreur chargement TGA\n");
    // The header's size unasked; asked, the first size, with room for the reason.
    EXPECT_NE(out.find(asked ? WINDOW_SIZE : "[glutInitWindowSize 20 10]\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("[glutReshapeWindow"), std::string::npos) << out;
    answers.windowWidth = 200;
    answers.windowHeight = 300;
    reshape(200, 300);
    const std::string frame = transcript(display);
    EXPECT_TRUE(endsWith(frame, FLUSH + SWAP)) << frame;
    if (!asked) {
      EXPECT_EQ(frame.find("[glutBitmapCharacter"), std::string::npos) << frame;
      EXPECT_TRUE(windowMessage.empty());
      continue;
    }
    ASSERT_EQ(error, "quillomar: image.tga: 15 bits per pixel is not read (8, 16, 24 or 32)\n");
    EXPECT_EQ(drawnText(frame), error.substr(0, error.size() - 1));
    // White, from the top-left corner down, on the cleared frame and before the flush.
    EXPECT_TRUE(
        inOrder(frame, {{CLEAR, "[glColor3f 1 1 1]\n", "[glRasterPos2i 8 280]\n",
                         "[glutBitmapCharacter 9x15 113]\n", "[glRasterPos2i 8 265]\n", FLUSH}}))
        << frame;
    // A capture saves the window with its text.
    EXPECT_EQ(drawnText(transcript(pressSave)), drawnText(frame));
  }
}

// A name that a terminal would obey is drawn as the standard-error line writes it.
TEST_F(Viewer, TheWindowsTextShowsTheNameAsStandardErrorDoes) {
  showLoadFailureInWindow = true;
  imageFile = "a\033]0;b \xc3\xa9.tga";
  testing::internal::CaptureStderr();
  startUp();
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(windowMessage + "\n", error);
  EXPECT_EQ(windowMessage, "quillomar: a\\033]0;b \xc3\xa9.tga: No such file or directory");
}

TEST(ViewGeometry, ThePartOfAPictureInAWindow) {
  struct Case {
    int windowWidth, windowHeight, x, y, width, height;
    PixelRect part;
  } cases[] = {
      {100, 50, 10, 5, 40, 20, {0, 0, 40, 20}},   // inside
      {100, 50, 0, 0, 300, 80, {0, 0, 100, 50}},  // larger
      {100, 50, 90, 45, 40, 20, {0, 0, 10, 5}},
      {-1, -1, 0, 0, 40, 20, {0, 0, 40, 20}},   // no window yet: the whole
      {100, 50, 101, 0, 40, 20, {0, 0, 0, 0}},  // outside: GL draws nothing
      {100, 50, -1, 0, 40, 20, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PixelRect part =
        pictureInView(c.windowWidth, c.windowHeight, c.x, c.y, c.width, c.height);
    EXPECT_EQ(part.width, c.part.width) << c.x << " " << c.y;
    EXPECT_EQ(part.height, c.part.height) << c.x << " " << c.y;
  }
}

TEST_F(Viewer, CaptureDrawsTheFrameAgainThenSavesWhatItReads) {
  image = {GL_LUMINANCE, 2, 1, 8, nullptr};
  answers.windowWidth = 3;
  answers.windowHeight = 2;
  answers.readPixelsFill = 0x10;
  const std::string out = transcript(pressSave);
  const std::string rasterPos = "[glRasterPos2i 0 0]\n";
  const std::string drawPixels = "[glDrawPixels 2 1 GL_LUMINANCE GL_UNSIGNED_BYTE image.pixels]\n";
  const std::string packAlignment = "[glPixelStorei GL_PACK_ALIGNMENT 1]\n";
  const std::string readPixels = "[glReadPixels 0 0 3 2 GL_RGB GL_UNSIGNED_BYTE]\n";
  EXPECT_EQ(timesIn(out, readPixels), 1u) << out;
  // The frame is drawn again and read back from the back buffer before the swap hands that buffer
  // over; the rows are read packed as the file holds them, at the size just asked for.
  std::vector<Chain> orders = frameOrders(rasterPos, drawPixels);
  orders.push_back({drawPixels, readPixels, SWAP});
  orders.push_back({packAlignment, readPixels});
  orders.push_back({"[glutGet GLUT_WINDOW_WIDTH]\n", readPixels});
  orders.push_back({"[glutGet GLUT_WINDOW_HEIGHT]\n", readPixels});
  EXPECT_TRUE(inOrder(out, orders));
  const std::string file = readFile("writeout.tga");
  ASSERT_EQ(file.size(), 18u + 3 * 2 * 3);
  EXPECT_EQ(file.substr(12, 5), std::string("\x03\x00\x02\x00\x18", 5));
  EXPECT_EQ(file.substr(18, 6), "\x12\x11\x10\x15\x14\x13");  // red and blue swapped
}

// A side that the header's 16-bit words cannot hold is refused with its reason, not saved as the
// side it narrows to (65537 would be 1).
TEST_F(Viewer, CaptureSizes) {
  struct Case {
    int width, height;
    long fileSize;  // -1: no file
    const char* error;
  } cases[] = {
      {200, 100, 60018, ""},
      {101, 1, 18 + 303, ""},  // rows of 303 bytes, no padding
      {0, 350, 18, ""},        // header alone
      {32767, 1, 18 + 32767 * 3, ""},
      {32768, 1, -1,
       "quillomar: writeout.tga: 32768 x 1 pixels cannot be saved (sides of 0 to 32767)\n"},
      {65537, 2, -1,
       "quillomar: writeout.tga: 65537 x 2 pixels cannot be saved (sides of 0 to 32767)\n"},
      {2, 65537, -1,
       "quillomar: writeout.tga: 2 x 65537 pixels cannot be saved (sides of 0 to 32767)\n"},
  };
  for (const Case& c : cases) {
    remove("writeout.tga");
    answers.windowWidth = c.width;
    answers.windowHeight = c.height;
    testing::internal::CaptureStderr();
    transcript(pressSave);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    FILE* file = fopen("writeout.tga", "rb");
    long size = -1;
    if (file != nullptr) {
      fseek(file, 0, SEEK_END);
      size = ftell(file);
      fclose(file);
    }
    EXPECT_EQ(size, c.fileSize) << c.width << "x" << c.height;
  }
}

// Another client may make the window any size; X cannot take a frame larger than the screen.
TEST_F(Viewer, AWindowLargerThanTheScreenIsAskedBackAndNeitherDrawnNorCapturedTillThen) {
  struct Case {
    int width, height;
    const char* reshape;
  } cases[] = {
      {32767, 32767, "[glutReshapeWindow 1024 768]\n"},
      {65535, 65535, "[glutReshapeWindow 1024 768]\n"},
      {1025, 300, "[glutReshapeWindow 1024 300]\n"},
      {300, 769, "[glutReshapeWindow 300 768]\n"},
  };
  for (const Case& c : cases) {
    resetToolkit();
    answers.windowWidth = c.width;
    answers.windowHeight = c.height;
    const std::string out = transcript([&c] { reshape(c.width, c.height); });
    EXPECT_EQ(timesIn(out, c.reshape), 1u) << out;
    EXPECT_EQ(transcript(display), "");
    testing::internal::CaptureStderr();
    const std::string capture = transcript(pressSave);
    for (const char* call : {"[glClear", "[glReadPixels", "[glutSwapBuffers"})
      EXPECT_EQ(capture.find(call), std::string::npos) << capture;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillomar: writeout.tga: the window is larger than the screen\n");
    EXPECT_NE(access("writeout.tga", F_OK), 0);
    // The screen's own size is drawn as ever.
    answers.windowWidth = 1024;
    answers.windowHeight = 768;
    transcript([] { reshape(1024, 768); });
    EXPECT_TRUE(endsWith(transcript(display), "[glutSwapBuffers]\n"));
  }
}

TEST_F(Viewer, CaptureInFullScreenReadsWhatTheMonitorShows) {
  fullScreen = true;
  monitorView = {0, 0, 640, 480};
  answers.windowX = answers.windowY = 0;
  answers.windowWidth = 1024;
  answers.windowHeight = 768;
  const std::string out = transcript(pressSave);
  EXPECT_NE(out.find("[glReadPixels 0 288 640 480 GL_RGB GL_UNSIGNED_BYTE]\n"), std::string::npos)
      << out;
  const std::string file = readFile("writeout.tga");
  ASSERT_EQ(file.size(), 18u + 640 * 480 * 3);
  EXPECT_EQ(file.substr(12, 4), "\x80\x02\xE0\x01");
}

TEST_F(Viewer, OnlySAndEscapeAreKeys) {
  for (int key = 0; key < 256; ++key) {
    if (key == 's' || key == 'S' || key == 27) continue;
    EXPECT_EQ(transcript([key] { keyboard(static_cast<unsigned char>(key), 0, 0); }), "") << key;
  }
  EXPECT_NE(access("writeout.tga", F_OK), 0);
  for (char key : {'s', 'S'}) {
    remove("writeout.tga");
    EXPECT_NE(
        transcript([key] { keyboard(static_cast<unsigned char>(key), 0, 0); }).find("glReadPixels"),
        std::string::npos);
    EXPECT_EQ(access("writeout.tga", F_OK), 0) << key;
  }
}

// Standard output goes to the death test's captured standard error.
void pressEscape() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  keyboard(27, 0, 0);
}

TEST_F(Viewer, EscapeInAWindowPrintsTheCreditsAndEndsWithStatusOne) {
  EXPECT_EXIT(pressEscape(), ::testing::ExitedWithCode(1), std::string("^") + CREDITS + "$");
}

TEST_F(Viewer, EscapeInFullScreenLeavesTheGameModeBeforeTheCredits) {
  fullScreen = true;
  EXPECT_EXIT(pressEscape(), ::testing::ExitedWithCode(1),
              std::string("^\\[glutLeaveGameMode\\]\n") + CREDITS + "$");
}

// Signals sent to the process, as kill and the terminal send them, in that order, once the
// watching thread runs; `ignored` was ignored before, as nohup and a script's background job
// start a program.
void signalTheWatchedProcess(std::vector<int> signals, int ignored = 0) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  setvbuf(stdout, nullptr, _IONBF, 0);  // a process ended by a signal flushes nothing
  const struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (ignored != 0) signal(ignored, SIG_IGN);
  watchEndingSignals();
  for (int number : signals) kill(getpid(), number);
  for (;;) pause();
}

TEST(EndingSignals, EndTheProcessByThemselvesOnceTheMonitorHasItsModeBack) {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
  for (int signal : signals)
    EXPECT_EXIT(signalTheWatchedProcess({signal}), ::testing::KilledBySignal(signal),
                "^\\[restoreMonitorMode\\]\n$")
        << signal << " " << strsignal(signal);
}

// sigwait takes the lowest pending signal first: an ignored one that it waited for would end
// the process before the second.
TEST(EndingSignals, OneIgnoredAtStartStaysIgnored) {
  for (int ignored : {SIGHUP, SIGINT, SIGQUIT})
    EXPECT_EXIT(signalTheWatchedProcess({ignored, SIGTERM}, ignored),
                ::testing::KilledBySignal(SIGTERM), "^\\[restoreMonitorMode\\]\n$")
        << strsignal(ignored);
}

TEST(PrintableName, ControlCharactersAreEscapedAndOtherBytesKept) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"photo.tga", "photo.tga"},
      {"my pictures/a b.tga", "my pictures/a b.tga"},
      {"a\nb.tga", "a\\nb.tga"},
      {"\033]0;owned\a\033[2J.tga", "\\033]0;owned\\a\\033[2J.tga"},
      {"\t\r\b\f\v\x01\x7f", "\\t\\r\\b\\f\\v\\001\\177"},
      {"back\\slash", "back\\\\slash"},                    // doubled: the text reads back one way
      {"\xc3\xa9t\xc3\xa9.tga", "\xc3\xa9t\xc3\xa9.tga"},  // UTF-8 letters as they are
      {"\xe2\x82\xac\xf0\x9f\x99\x82", "\xe2\x82\xac\xf0\x9f\x99\x82"},
      {"\xc2\x9b"
       "2J",
       "\\302\\2332J"},  // a C1 control in UTF-8: a terminal's CSI
      {"\x9b"
       "2J\xc3",
       "\\2332J\xc3"},           // raw C1; a cut-off letter stays
      {"\xc4\x80", "\xc4\x80"},  // a letter whose second byte is 0x80
      {"a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},  // a no-break space is a letter, the first after the C1 controls
      // No UTF-8 sequence starts with F5 to F7: what follows is looked at byte by byte.
      {"\xf5\x9b\xa0\xa0", "\xf5\\233\xa0\xa0"},
      {"\xf6\x9b\xa0\xa0", "\xf6\\233\xa0\xa0"},
      {"\xf7\x9b\xa0\xa0", "\xf7\\233\xa0\xa0"},
      {"it's.tga", "it's.tga"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(printableName(c.name), c.shown) << c.shown;
}

// Between $' and ' a shell reads the same escapes back; a single quote needs one there.
TEST(PrintableName, ForShellQuotesAlsoEscapesASingleQuote) {
  EXPECT_EQ(printableName("it's\033]0;\a\\", true), "it\\'s\\033]0;\\a\\\\");
  EXPECT_EQ(printableName("\xc3\xa9'", true), "\xc3\xa9\\'");
}

// The one word bash reads in `word`, from a script file, so that no other shell parses it first.
std::string bashReads(const std::string& word) {
  std::ofstream("word.sh") << "printf %s " << word << "\n";
  FILE* bash = popen("bash word.sh", "r");
  if (bash == nullptr) return "(no bash)";
  std::string read;
  for (int c; (c = fgetc(bash)) != EOF;) read += static_cast<char>(c);
  pclose(bash);
  return read;
}

// The refusal of an encoded file tells a command for a copy; its names are shell words that
// send the terminal nothing it obeys.
TEST_F(Viewer, TheHintForARefusedFileNamesItAsAShellTakesItBack) {
  struct Case {
    const char* file;
    const char* in;
    const char* out;
  } cases[] = {
      {"photo.tga", "photo.tga", "photo-plain.tga"},
      {"my photo.TGA", "'my photo.TGA'", "'my photo-plain.tga'"},
      {"it's.tga", "'it'\\''s.tga'", "'it'\\''s-plain.tga'"},
      {"-x.tga", "./-x.tga", "./-x-plain.tga"},
      {"a\033]0;owned\a.tga", "$'a\\033]0;owned\\a.tga'", "$'a\\033]0;owned\\a-plain.tga'"},
      {"it's\n\\.tga", "$'it\\'s\\n\\\\.tga'", "$'it\\'s\\n\\\\-plain.tga'"},
  };
  TgaHeaderSeen seen = {};
  seen.imageType = 10;
  seen.headerBytes = 18;
  for (const Case& c : cases) {
    imageFile = c.file;
    testing::internal::CaptureStderr();
    reportLoadFailure(TGA_ERR_TYPE, seen, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillomar: " + printableName(c.file) +
                  ": run-length encoded and colour-mapped files are not read (image type 10); "
                  "for a copy it shows: convert " +
                  c.in + " -type TrueColor -compress None " + c.out + "\n");
    EXPECT_EQ(bashReads(c.in), (*c.file == '-' ? "./" : "") + std::string(c.file));
  }
}

}  // namespace
