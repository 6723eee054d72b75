"""Showing image.tga: the window takes the picture's size and shows its exact pixels."""
import re
import subprocess
import time

import harness
from harness import ANSWER_NO, LOAD_ERROR, QUESTION_TITLE, STARTUP_TEXT, VIEWER_TITLE


class ShowsTheImage(harness.ViewerCase):
    # name, width, height, depth, file options
    CASES = [
        ("grey 8-bit", 64, 48, 8, dict(image_type=3)),
        ("16-bit, bit 15 ignored", 64, 48, 16, {}),
        ("24-bit", 64, 48, 24, {}),
        ("32-bit, alpha ignored", 64, 48, 32, {}),
        ("24-bit, odd width: rows of 303 bytes", 101, 40, 24, {}),
        ("16-bit, odd width", 37, 29, 16, {}),
        ("16-bit grey with alpha, alpha dropped", 37, 29, 16, dict(image_type=3)),
        ("24-bit, top row first", 64, 48, 24, dict(top_first=True)),
        ("32-bit, top row first", 33, 20, 32, dict(top_first=True)),
        ("24-bit with an image ID", 64, 48, 24, dict(image_id=b"made by the test\0")),
    ]

    def test_window_pixels_equal_the_image(self):
        for name, width, height, depth, options in self.CASES:
            with self.subTest(name):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), width, height, depth, **options)
                window = self.launch()
                harness.wait_size(self.display, window, (width, height))
                self.assertShows(window, harness.expected_picture(
                    width, height, depth, options.get("image_type", 2)))
                self.assertStdout(STARTUP_TEXT)
                self.quit_viewer(window)

    # picture size, window size on the 1024x768 screen
    SIZES = [
        ((320, 200), (320, 200)),
        ((1100, 800), (1024, 768)),  # larger than the screen: its lower-left part
        ((1030, 90), (1024, 90)),
        ((300, 900), (300, 768)),  # cut at the top only: its bottom rows as they stand
    ]

    def test_window_takes_the_image_size_within_the_screen_at_its_place(self):
        for (width, height), (window_width, window_height) in self.SIZES:
            with self.subTest("%dx%d" % (width, height)):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), width, height, 24)
                window = self.launch()
                harness.wait_size(self.display, window, (window_width, window_height))
                self.assertEqual(harness.geometry(self.display, window),
                                 (100, 100, window_width, window_height))
                # Drawn from the window's lower-left corner, cut off at the top and right.
                shown = harness.expected_picture(width, height, 24).crop(
                    (0, height - window_height, window_width, height))
                self.assertOnScreen(window, shown)  # it may run off the screen's edges
                self.assertFalse(harness.describe_difference(self.capture(window), shown))
                self.assertStdout(STARTUP_TEXT)
                self.quit_viewer(window)

    # window size, where the picture's top-left corner lands, the part of it in view
    RESIZES = [
        ("larger, odd picture: each half rounded on its own", (100, 100), (30, 34), None),
        ("wider only", (60, 31), (10, 0), None),
        ("smaller: bottom-left corner kept", (30, 20), (0, 0), (0, 11, 30, 31)),
    ]

    def test_resized_window_keeps_the_picture_centred(self):
        for name, size, at, part in self.RESIZES:
            with self.subTest(name):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), 41, 31, 24)
                window = self.launch()
                harness.wait_size(self.display, window, (41, 31))
                self.resize(window, size)
                picture = harness.expected_picture(41, 31, 24)
                shown = self.assertShows(window, picture.crop(part) if part else picture, at)
                self.assertFalse(harness.describe_difference(self.capture(window), shown))

    def resize(self, window, size):
        subprocess.run(["xdotool", "windowsize", window, str(size[0]), str(size[1])],
                       env=harness.x_env(self.display), check=True, timeout=harness.TIMEOUT)
        harness.wait_size(self.display, window, size)

    def test_while_the_question_waits_the_viewer_has_no_window(self):
        """The viewer draws off screen while the question is read; every window on the screen
        is then GTK's, on its own X connection."""
        harness.write_pattern(self.image_path(), 64, 48, 24)
        self.start_viewer()
        dialog = harness.wait_window(self.display, QUESTION_TITLE)
        time.sleep(1)  # a reader's time: what the viewer does meanwhile is done
        tree = harness.run_tool(self.display, "xwininfo", "-root", "-tree").stdout.decode()
        windows = [int(found, 16) for found in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M)]
        # Each client's resources carry its own base in the server's upper 11 bits.
        self.assertEqual({window >> 21 for window in windows}, {int(dialog) >> 21}, tree)
        harness.press(self.display, dialog, *ANSWER_NO)
        window = harness.wait_window(self.display, VIEWER_TITLE)
        self.assertNotEqual(int(window) >> 21, int(dialog) >> 21)
        self.quit_viewer(window)

    def test_without_image_the_window_stays_black_and_350_square(self):
        window = self.launch()
        self.assertStdout(STARTUP_TEXT + LOAD_ERROR)  # shown at once: the viewer flushes it
        # A capture is a full trip through the event loop: any resize would have happened.
        saved = self.capture(window)
        self.assertEqual(harness.geometry(self.display, window), (100, 100, 350, 350))
        self.assertShows(window, harness.black(350, 350))
        self.assertEqual(saved.size, (350, 350))
        self.assertFalse(harness.describe_difference(saved, harness.black(350, 350)))
        self.assertRunning()
        self.assertEqual(harness.visible_windows(self.display, VIEWER_TITLE), [window])
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)


class ExactPixels(harness.ViewerCase):
    """Raster position (x, y) is pixel (x, y): in a window one pixel wide or high, and in a
    window wider than a thousand pixels, on a screen that has room for one."""

    screen_size = (1600, 1200)

    def test_one_pixel_wide_or_high_images_are_shown_and_saved(self):
        for width, height in [(1, 1), (1, 40), (300, 1)]:
            with self.subTest("%dx%d" % (width, height)):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), width, height, 24)
                picture = harness.expected_picture(width, height, 24)
                window = self.launch()
                harness.wait_size(self.display, window, (width, height))
                shown = self.assertShows(window, picture)
                self.assertFalse(harness.describe_difference(self.capture(window), shown))
                self.quit_viewer(window)

    # picture width, its first column in a window 1200 wide
    WIDE = [(101, 600 - 50), (1, 600)]

    def test_a_wide_window_centres_by_the_halves(self):
        for width, column in self.WIDE:
            with self.subTest("%d wide" % width):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), width, 7, 24)
                window = self.launch()
                harness.wait_size(self.display, window, (width, 7))
                subprocess.run(["xdotool", "windowsize", window, "1200", "60"],
                               env=harness.x_env(self.display), check=True,
                               timeout=harness.TIMEOUT)
                harness.wait_size(self.display, window, (1200, 60))
                # 30 - 3 = 27 rows up from the bottom.
                shown = self.assertShows(window, harness.expected_picture(width, 7, 24),
                                         (column, 60 - 27 - 7))
                self.assertFalse(harness.describe_difference(self.capture(window), shown))
                self.quit_viewer(window)


if __name__ == "__main__":
    harness.unittest_main()
