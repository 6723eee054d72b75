"""Broken image files: the viewer keeps running, shows what it could read, saves and quits."""
import os
import struct

import harness
from harness import LOAD_ERROR, STARTUP_TEXT


def header(width, height, depth, image_type=2):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, depth, 0)


def cut_short(width, height, depth, whole_pixels, extra_bytes, top_first=False):
    """A file that ends after `whole_pixels` pixels and `extra_bytes` bytes of the next one, and
    what the window shows of it: the pixels read, black for the rest."""
    data = harness.tga_file(width, height, depth, harness.pattern(depth), top_first=top_first)
    pixel_bytes = 2 if depth == 16 else depth // 8
    data = data[:18 + whole_pixels * pixel_bytes + extra_bytes]
    value = harness.pattern(depth)

    def shown(x, y):
        order = (y if top_first else height - 1 - y) * width + x  # place in the file
        return harness.shown_colour(depth, value(x, y)) if order < whole_pixels else (0, 0, 0)

    return data, harness.picture(width, height, shown)


class BrokenImages(harness.ViewerCase):
    # name, console text after the start-up text, file bytes, window and capture picture
    CASES = [
        ("empty", LOAD_ERROR, b"", harness.black(350, 350)),
        ("run-length encoded", LOAD_ERROR, header(40, 20, 24, image_type=10) + bytes(2400),
         harness.black(350, 350)),
        ("colour-mapped", LOAD_ERROR, header(40, 20, 8, image_type=1) + bytes(800),
         harness.black(350, 350)),
        # The size was read before the depth was refused: the window still takes it.
        ("15-bit", LOAD_ERROR, header(20, 10, 15) + bytes(400), harness.black(20, 10)),
        ("header cut inside the height", LOAD_ERROR, header(40, 20, 24)[:14],
         harness.black(350, 350)),
        ("header without its descriptor", "", header(40, 20, 24)[:17], harness.black(40, 20)),
        ("32768 wide", LOAD_ERROR, header(32768, 2, 24) + bytes(100), harness.black(350, 350)),
        # A window of no size would end the process: it stays 350 x 350.
        ("no pixels at all, 16-bit", "", header(0, 0, 16), harness.black(350, 350)),
        ("24-bit, cut inside a pixel", "", *cut_short(30, 20, 24, 5 * 30, 2)),
        ("16-bit, cut inside a word", "", *cut_short(30, 20, 16, 5 * 30 + 7, 1)),
        ("32-bit top row first, cut short", "", *cut_short(30, 20, 32, 4 * 30 + 10, 3, True)),
    ]

    def test_shows_what_it_can_saves_and_quits(self):
        for name, console, data, expected in self.CASES:
            with self.subTest(name):
                self.fresh_folder()
                self.write_image(data)
                window = self.launch()
                harness.wait_size(self.display, window, expected.size)
                self.assertStdout(STARTUP_TEXT + console)
                saved = self.capture(window)
                self.assertRunning()
                self.assertEqual(harness.geometry(self.display, window)[2:], expected.size)
                self.assertShows(window, expected)
                self.assertFalse(harness.describe_difference(saved, expected))
                width, height = expected.size
                self.assertEqual(os.path.getsize(self.capture_path()), 18 + width * height * 3)
                self.quit_viewer(window, STARTUP_TEXT + console)

    # Headers alone that claim the largest sizes: a window of such a size made the first buffer
    # swap send one image of gigabytes to the X server, and the process died.
    HUGE = [(32767, 32767, 8), (32767, 32767, 24), (32767, 32767, 32), (32766, 32766, 24),
            (32767, 32767, 16)]

    def test_huge_sizes_get_a_window_within_the_screen(self):
        for width, height, depth in self.HUGE:
            with self.subTest("%dx%d at %d bits" % (width, height, depth)):
                self.fresh_folder()
                self.write_image(header(width, height, depth))
                window = self.launch()
                harness.wait_size(self.display, window, (1024, 768))
                saved = self.capture(window)
                self.assertRunning()
                self.assertEqual(harness.geometry(self.display, window), (100, 100, 1024, 768))
                self.assertFalse(harness.describe_difference(saved, harness.black(1024, 768)))
                self.assertOnScreen(window, harness.black(1024, 768))
                self.quit_viewer(window)

    def test_fifo_without_writer_reads_as_empty(self):
        # Opening it would wait for a writer for ever; the viewer takes it for an empty file.
        os.mkfifo(self.image_path())
        window = self.launch()
        self.assertStdout(STARTUP_TEXT + LOAD_ERROR)
        # Not the errno of the reader's probe for offsets ("Illegal seek").
        self.assertEqual(self.stderr(), "quillomar: image.tga: the file is empty\n")
        self.assertShows(window, harness.black(350, 350))
        self.assertEqual(harness.geometry(self.display, window)[2:], (350, 350))
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)


if __name__ == "__main__":
    harness.unittest_main()
