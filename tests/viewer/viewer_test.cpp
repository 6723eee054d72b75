// Start-up, drawing, capture and keys, with GL and the toolkit replaced by a recording stand-in.
#include "viewer/viewer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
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
    "[glutCreateWindow \"Quillomar (Brannovek)\"]\n";
const char* const GAME_MODE_QUERY =
    "[glutGameModeString \"640x480:16\"]\n"
    "[glutGameModeGet GLUT_GAME_MODE_POSSIBLE]\n";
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

// An uncompressed 24-bit image.tga of the given size, every pixel grey.
void writeImage(int width, int height, unsigned char depth = 24) {
  std::string bytes(18, '\0');
  bytes[2] = 2;
  bytes[12] = static_cast<char>(width & 0xFF);
  bytes[13] = static_cast<char>(width >> 8);
  bytes[14] = static_cast<char>(height & 0xFF);
  bytes[15] = static_cast<char>(height >> 8);
  bytes[16] = static_cast<char>(depth);
  bytes.append(static_cast<size_t>(width * height * 3), '\x80');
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
                           "[glutReshapeWindow 320 200]\n" + CALLBACKS);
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
  EXPECT_NE(out.find("erreur chargement TGA\n[glutReshapeWindow 20 10]\n"), std::string::npos)
      << out;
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

TEST_F(Viewer, FullScreenWhenAskedAndPossibleMakesNoWindowCalls) {
  writeImage(320, 200);
  answers.yesToFullScreen = true;
  answers.gameModePossible = true;
  EXPECT_EQ(startUp(), std::string("[glutInit 1 quillomar]\n"
                                   "[glutInitDisplayMode RGB|DOUBLE|DEPTH]\n") +
                           QUESTION + GAME_MODE_QUERY + "[glutEnterGameMode]\n" + DRIVER_LINES +
                           KEY_SUMMARY + SCENE_STATE + CALLBACKS);
  EXPECT_TRUE(fullScreen);
}

TEST_F(Viewer, FullScreenThatIsNotPossibleFallsBackToTheWindowSilently) {
  writeImage(320, 200);
  answers.yesToFullScreen = true;
  EXPECT_EQ(startUp(), std::string("[glutInit 1 quillomar]\n"
                                   "[glutInitDisplayMode RGB|DOUBLE|DEPTH]\n") +
                           QUESTION + GAME_MODE_QUERY + WINDOW_CALLS + DRIVER_LINES + KEY_SUMMARY +
                           SCENE_STATE + "[glutReshapeWindow 320 200]\n" + CALLBACKS);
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

TEST_F(Viewer, ReshapeSetsAPixelProjectionAndCentresOnTheWindow) {
  image.width = 101;
  image.height = 51;
  answers.windowWidth = 350;
  answers.windowHeight = 200;
  EXPECT_EQ(transcript([] { reshape(350, 200); }),
            "[glViewport 0 0 350 200]\n"
            "[glMatrixMode GL_PROJECTION]\n"
            "[glLoadIdentity]\n"
            "[glOrtho 0 349 0 199 -1 1]\n"
            "[glMatrixMode GL_MODELVIEW]\n"
            "[glLoadIdentity]\n"
            "[glutGet GLUT_WINDOW_HEIGHT]\n"
            "[glutGet GLUT_WINDOW_WIDTH]\n");
  EXPECT_EQ(rasterX, 125);
  EXPECT_EQ(rasterY, 75);
}

TEST_F(Viewer, ReshapeInFullScreenCentresOnTheScreenWhateverSizeItIsGiven) {
  fullScreen = true;
  image.width = 320;
  image.height = 200;
  const std::string out = transcript([] { reshape(640, 480); });
  EXPECT_NE(out.find("[glutGet GLUT_SCREEN_HEIGHT]\n[glutGet GLUT_SCREEN_WIDTH]\n"),
            std::string::npos);
  EXPECT_EQ(rasterX, 1024 / 2 - 160);
  EXPECT_EQ(rasterY, 768 / 2 - 100);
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
    bool fullScreen;
    int width, height;
    long fileSize;  // -1: no file
  } cases[] = {
      {false, 200, 100, 60018},
      {false, 101, 1, 18 + 303},  // rows of 303 bytes, no padding
      {false, 0, 350, 18},        // header alone
      {true, 1024, 768, 18 + 1024 * 768 * 3},
      {false, 32768, 1, -1},  // the header cannot hold it
  };
  for (const Case& c : cases) {
    remove("writeout.tga");
    fullScreen = c.fullScreen;
    (c.fullScreen ? answers.screenWidth : answers.windowWidth) = c.width;
    (c.fullScreen ? answers.screenHeight : answers.windowHeight) = c.height;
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
