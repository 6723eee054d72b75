// Start-up, drawing, capture and keys, with GL and the toolkit replaced by a recording stand-in.
#include "viewer/viewer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recording_toolkit.h"
#include "render/render.h"
#include "render/view.h"

namespace {

const char* const KEY_SUMMARY =
    "\nTouches :\n"
    "\ts - sauvegarder l'image sous \"writeout.tga\"\n"
    "\tESC - Quitter\n";
const char* const QUESTION =
    "[askYesNo \"Start FullScreen?\" \"Click Yes to go to full screen (Recommended)\"]\n";
const char* const WINDOW_CALLS =
    "[glutInitWindowSize 350 350]\n"
    "[glutInitWindowPosition 100 100]\n"
    "[glutCreateWindow \"Quillomar (Brannovek)\"]\n"
    "[setWindowClass]\n";
const char* const GAME_MODE_QUERY =
    "[glutGameModeString \"640x480:16\"]\n"
    "[glutGameModeGet GLUT_GAME_MODE_POSSIBLE]\n";
const char* const GAME_WINDOW_FIT =
    "[glutEnterGameMode]\n"
    "[glutGameModeGet GLUT_GAME_MODE_WIDTH]\n"
    "[glutGameModeGet GLUT_GAME_MODE_HEIGHT]\n"
    "[monitorViewport]\n";
const char* const SCREEN_SIZE = "[glutGet GLUT_SCREEN_WIDTH]\n[glutGet GLUT_SCREEN_HEIGHT]\n";
const char* const DRIVER_LINES = "Vendor\nRenderer\n1.0\n";
const char* const SCENE_STATE = "[glClearColor 0 0 0 0]\n[glShadeModel GL_SMOOTH]\n";
const char* const CALLBACKS =
    "[glutDisplayFunc display]\n"
    "[glutReshapeFunc reshape]\n"
    "[glutKeyboardFunc keyboard]\n"
    "[glutMainLoop]\n";
const char* const CREDITS = "\nAuteur: Brannovek\nhttp://www.example.org/quillomar/\n";

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An uncompressed image.tga of the given size, every pixel grey, or its header alone.
void writeImage(int width, int height, unsigned char depth = 24, bool withPixels = true) {
  std::string bytes(18, '\0');
  bytes[2] = 2;
  bytes[12] = static_cast<char>(width & 0xFF);
  bytes[13] = static_cast<char>(width >> 8);
  bytes[14] = static_cast<char>(height & 0xFF);
  bytes[15] = static_cast<char>(height >> 8);
  bytes[16] = static_cast<char>(depth);
  if (withPixels) bytes.append(static_cast<size_t>(width * height * 3), '\x80');
  std::ofstream("image.tga", std::ios::binary) << bytes;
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

TEST_F(Viewer, StartsInAWindowFittedToTheImage) {
  writeImage(320, 200);
  EXPECT_EQ(startUp(), std::string("[glutInit 1 quillomar]\n"
                                   "[glutInitDisplayMode RGB|DOUBLE|DEPTH]\n") +
                           QUESTION + WINDOW_CALLS + DRIVER_LINES + KEY_SUMMARY + SCENE_STATE +
                           SCREEN_SIZE + "[glutReshapeWindow 320 200]\n" + CALLBACKS);
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.format, static_cast<uint32_t>(GL_RGB));
}

TEST_F(Viewer, WithoutAnImageReportsAfterTheKeysAndKeepsTheFirstWindowSize) {
  EXPECT_EQ(startUp(), std::string("[glutInit 1 quillomar]\n"
                                   "[glutInitDisplayMode RGB|DOUBLE|DEPTH]\n") +
                           QUESTION + WINDOW_CALLS + DRIVER_LINES + KEY_SUMMARY + SCENE_STATE +
                           "erreur chargement TGA\n" + CALLBACKS);
}

TEST_F(Viewer, ARefusedDepthStillGetsTheWindowSizeFromTheHeader) {
  writeImage(20, 10, 15);
  const std::string out = startUp();
  EXPECT_NE(out.find(std::string("erreur chargement TGA\n") + SCREEN_SIZE +
                     "[glutReshapeWindow 20 10]\n"),
            std::string::npos)
      << out;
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
  const std::string calls = transcript(captureScreen);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillomar: writeout.tga: Is a directory\n");
  EXPECT_EQ(calls.find("quillomar"), std::string::npos);
}

TEST_F(Viewer, TheWindowIsNeverAskedToBeLargerThanTheScreen) {
  struct Case {
    int width, height, depth, screenWidth, screenHeight;
    const char* reshape;
  } cases[] = {
      {2000, 1500, 24, 1280, 1024, "[glutReshapeWindow 1280 1024]\n"},
      {2000, 100, 24, 1024, 768, "[glutReshapeWindow 1024 100]\n"},
      {100, 2000, 24, 1024, 768, "[glutReshapeWindow 100 768]\n"},
      {1024, 768, 24, 1024, 768, "[glutReshapeWindow 1024 768]\n"},
      {32767, 32767, 8, 1024, 768, "[glutReshapeWindow 1024 768]\n"},  // headers alone
      {32766, 32766, 32, 1024, 768, "[glutReshapeWindow 1024 768]\n"},
  };
  for (const Case& c : cases) {
    resetToolkit();
    writeImage(c.width, c.height, static_cast<unsigned char>(c.depth), c.width < 4096);
    answers.screenWidth = c.screenWidth;
    answers.screenHeight = c.screenHeight;
    const std::string out = startUp();
    EXPECT_NE(out.find(std::string(SCREEN_SIZE) + c.reshape + CALLBACKS), std::string::npos)
        << c.width << "x" << c.height << "\n"
        << out;
    free(image.pixels);
    image.pixels = nullptr;
  }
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

TEST_F(Viewer, NullDriverTextsPrintAsNull) {
  answers.vendor = nullptr;
  answers.version = nullptr;
  EXPECT_NE(startUp().find("\n(null)\nRenderer\n(null)\n\nTouches :\n"), std::string::npos);
}

TEST_F(Viewer, FullScreenWhenAskedAndPossibleMakesNoOrdinaryWindowAndFitsTheGameModeOne) {
  writeImage(320, 200);
  answers.yesToFullScreen = true;
  answers.gameModePossible = true;
  EXPECT_EQ(startUp(),
            std::string("[glutInit 1 quillomar]\n"
                        "[glutInitDisplayMode RGB|DOUBLE|DEPTH]\n") +
                QUESTION + GAME_MODE_QUERY + GAME_WINDOW_FIT +
                "[glutPositionWindow 0 0]\n[glutReshapeWindow 640 480]\n[setWindowClass]\n" +
                DRIVER_LINES + KEY_SUMMARY + SCENE_STATE + CALLBACKS);
  EXPECT_TRUE(fullScreen);
}

TEST_F(Viewer, TheGameModeWindowIsMadeWhatTheMonitorShows) {
  struct Case {
    bool knowsViewport;
    int x, y;
    const char* calls;
  } cases[] = {
      {true, 0, 0, "[glutPositionWindow 0 0]\n[glutReshapeWindow 640 480]\n"},
      {true, 384, 288, "[glutPositionWindow 384 288]\n[glutReshapeWindow 640 480]\n"},
      {false, 384, 288, "[glutPositionWindow 0 0]\n[glutReshapeWindow 640 480]\n"},
  };
  for (const Case& c : cases) {
    resetToolkit();
    answers.yesToFullScreen = true;
    answers.gameModePossible = true;
    answers.knowsViewport = c.knowsViewport;
    answers.viewportX = c.x;
    answers.viewportY = c.y;
    EXPECT_EQ(transcript(askFullScreen),
              QUESTION + std::string(GAME_MODE_QUERY) + GAME_WINDOW_FIT + c.calls);
    EXPECT_EQ(monitorView.width, 640);
    EXPECT_EQ(monitorView.height, 480);
    EXPECT_EQ(monitorView.x, c.knowsViewport ? c.x : 0);
    EXPECT_EQ(monitorView.y, c.knowsViewport ? c.y : 0);
  }
}

TEST_F(Viewer, FullScreenThatIsNotPossibleFallsBackToTheWindowSilently) {
  writeImage(320, 200);
  answers.yesToFullScreen = true;
  EXPECT_EQ(startUp(), std::string("[glutInit 1 quillomar]\n"
                                   "[glutInitDisplayMode RGB|DOUBLE|DEPTH]\n") +
                           QUESTION + GAME_MODE_QUERY + WINDOW_CALLS + DRIVER_LINES + KEY_SUMMARY +
                           SCENE_STATE + SCREEN_SIZE + "[glutReshapeWindow 320 200]\n" + CALLBACKS);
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

TEST_F(Viewer, ReshapeSetsAPixelProjectionAndCentresOnTheWindow) {
  image.width = 101;
  image.height = 51;
  answers.windowWidth = 350;
  answers.windowHeight = 200;
  EXPECT_EQ(transcript([] { reshape(350, 200); }),
            "[glViewport 0 0 350 200]\n"
            "[glMatrixMode GL_PROJECTION]\n"
            "[glLoadIdentity]\n"
            "[glOrtho 0 350 0 200 -1 1]\n"
            "[glMatrixMode GL_MODELVIEW]\n"
            "[glLoadIdentity]\n"
            "[glutGet GLUT_WINDOW_HEIGHT]\n"
            "[glutGet GLUT_WINDOW_WIDTH]\n");
  EXPECT_EQ(rasterX, 125);
  EXPECT_EQ(rasterY, 75);
}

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
    EXPECT_NE(out.find("[glutGet GLUT_WINDOW_X]\n[glutGet GLUT_WINDOW_Y]\n"
                       "[glutGet GLUT_WINDOW_HEIGHT]\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("SCREEN"), std::string::npos) << out;
    EXPECT_EQ(rasterX, c.rasterX) << c.imageWidth << " " << c.windowHeight;
    EXPECT_EQ(rasterY, c.rasterY) << c.imageHeight << " " << c.windowHeight;
  }
}

TEST_F(Viewer, DisplayDrawsTheImageAtTheOriginAndSwaps) {
  image = {GL_RGB, 101, 3, 24, nullptr};
  rasterX = 125;
  rasterY = 7;
  EXPECT_EQ(transcript(display),
            "[glClear COLOR|DEPTH]\n"
            "[glLoadIdentity]\n"
            "[glPixelStorei GL_UNPACK_ALIGNMENT 1]\n"
            "[glRasterPos2i 125 7]\n"
            "[glDrawPixels 101 3 GL_RGB GL_UNSIGNED_BYTE image.pixels]\n"
            "[glFlush]\n"
            "[glutSwapBuffers]\n");
}

TEST_F(Viewer, CaptureDrawsTheFrameAgainThenSavesWhatItReads) {
  image = {GL_LUMINANCE, 2, 1, 8, nullptr};
  answers.windowWidth = 3;
  answers.windowHeight = 2;
  answers.readPixelsFill = 0x10;
  EXPECT_EQ(transcript(captureScreen),
            "[glutGet GLUT_WINDOW_HEIGHT]\n"
            "[glutGet GLUT_WINDOW_WIDTH]\n"
            "[glClear COLOR|DEPTH]\n"
            "[glLoadIdentity]\n"
            "[glPixelStorei GL_UNPACK_ALIGNMENT 1]\n"
            "[glRasterPos2i 0 0]\n"
            "[glDrawPixels 2 1 GL_LUMINANCE GL_UNSIGNED_BYTE image.pixels]\n"
            "[glFlush]\n"
            "[glPixelStorei GL_PACK_ALIGNMENT 1]\n"
            "[glReadPixels 0 0 3 2 GL_RGB GL_UNSIGNED_BYTE]\n"
            "[glutSwapBuffers]\n");
  const std::string file = readFile("writeout.tga");
  ASSERT_EQ(file.size(), 18u + 3 * 2 * 3);
  EXPECT_EQ(file.substr(12, 5), std::string("\x03\x00\x02\x00\x18", 5));
  EXPECT_EQ(file.substr(18, 6), "\x12\x11\x10\x15\x14\x13");  // red and blue swapped
}

TEST_F(Viewer, CaptureSizes) {
  struct Case {
    int width, height;
    long fileSize;  // -1: no file
  } cases[] = {
      {200, 100, 60018},
      {101, 1, 18 + 303},  // rows of 303 bytes, no padding
      {0, 350, 18},        // header alone
      {32768, 1, -1},      // the header cannot hold it
  };
  for (const Case& c : cases) {
    remove("writeout.tga");
    answers.windowWidth = c.width;
    answers.windowHeight = c.height;
    transcript(captureScreen);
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

TEST_F(Viewer, CaptureInFullScreenReadsWhatTheMonitorShows) {
  fullScreen = true;
  monitorView = {0, 0, 640, 480};
  answers.windowX = answers.windowY = 0;
  answers.windowWidth = 1024;
  answers.windowHeight = 768;
  const std::string out = transcript(captureScreen);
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

}  // namespace
