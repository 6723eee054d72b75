"""Under a window manager: the window and its frame fit the work area, the window carries the
program's icon, and closing it through the window manager ends the viewer with status 0. With
the work areas of several desktops on the root window, the window fits the current desktop's."""
import os

from PIL import Image

import harness
from harness import STARTUP_TEXT, LOAD_ERROR

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)  # the bitmaps the build draws from the icon


def built_icon(size):
    """The build's bitmap of the icon at `size`, as _NET_WM_ICON holds it: 0xAARRGGBB."""
    path = os.path.join(os.path.dirname(harness.viewer_path()), "data", "icons", str(size),
                        "quillomar.png")
    with Image.open(path) as icon:
        return [a << 24 | r << 16 | g << 8 | b for r, g, b, a in icon.convert("RGBA").getdata()]


def gradient_picture(width, height):
    ramp = Image.linear_gradient("L")
    return Image.merge("RGB", [ramp.resize((width, height)), ramp.rotate(90).resize((width, height)),
                               Image.new("L", (width, height), 90)])


class UnderAWindowManager(harness.ViewerCase):
    window_manager = True

    def test_a_picture_larger_than_the_screen_gets_a_window_whose_frame_is_on_the_screen(self):
        picture = gradient_picture(2000, 1500)
        picture.save(self.image_path())  # uncompressed, rows bottom first
        window = self.launch()
        left, right, top, bottom = harness.frame_extents(self.display, window)
        self.assertGreater(top, 0)  # openbox's title bar
        width, height = 1024 - left - right, 768 - top - bottom  # its work area is the screen
        harness.wait_size(self.display, window, (width, height))
        x, y = harness.geometry(self.display, window)[:2]
        self.assertGreaterEqual(x - left, 0)
        self.assertGreaterEqual(y - top, 0)
        self.assertLessEqual(x + width + right, 1024)
        self.assertLessEqual(y + height + bottom, 768)
        # Drawn from the window's lower-left corner.
        self.assertShows(window, picture.crop((0, 1500 - height, width, 1500)))
        self.quit_viewer(window)

    def test_the_users_geometry_places_the_frame_and_keeps_it_on_the_screen(self):
        harness.write_pattern(self.image_path(), 31, 19, 24)
        left, right, top, bottom = 1, 1, 20, 5  # openbox's frame, as the first case checks
        cases = [
            # -geometry, then the window's place and size inside the frame
            ("300x200+50+60", (50 + left, 60 + top, 300, 200)),  # the frame's corner at 50, 60
            ("-0-0", (1024 - right - 31, 768 - bottom - 19, 31, 19)),  # flush with the corner
            ("5000x5000", (left, top, 1024 - left - right, 768 - top - bottom)),  # the work area
        ]
        for text, place in cases:
            with self.subTest(text):
                window = self.launch(arguments=("-geometry", text))
                self.assertEqual(harness.frame_extents(self.display, window),
                                 (left, right, top, bottom))
                harness.wait_for(lambda: harness.geometry(self.display, window) == place,
                                 "the window at %s" % (place,))
                self.quit_viewer(window)

    def test_the_window_carries_the_icon_at_every_size(self):
        window = self.launch()
        icons = harness.window_icons(self.display, window)
        self.assertEqual(sorted(icons), [(size, size) for size in ICON_SIZES])
        for size in ICON_SIZES:
            with self.subTest(size):
                self.assertEqual(icons[(size, size)], built_icon(size))
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)

    def test_closing_the_window_through_the_window_manager_ends_with_status_0(self):
        harness.write_pattern(self.image_path(), 12, 8, 24)
        window = self.launch()
        harness.wait_size(self.display, window, (12, 8))
        harness.press(self.display, window, "alt+F4")  # openbox's close key
        self.assertEqual(self.wait_exit(), 0, self.stderr())
        self.assertRegex(self.stdout(), r"\A" + STARTUP_TEXT + r"\Z")  # no credits


class WorkAreaOfTheCurrentDesktop(harness.ViewerCase):
    """No window manager, but a root window that tells each desktop's work area, as a desktop
    with panels does: the window takes the current desktop's room, each side its own."""

    def set_root_cardinals(self, name, values):
        done = harness.run_tool(self.display, "xprop", "-root", "-f", name, "32c", "-set", name,
                                ",".join(str(v) for v in values))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_the_window_fits_the_current_desktops_work_area(self):
        # Desktop 0 leaves 800 x 600 of the screen, desktop 1 640 x 480 (panels at its left and
        # top); desktop 2 tells none of its own and has the first's.
        self.set_root_cardinals("_NET_WORKAREA", (0, 0, 800, 600, 40, 30, 640, 480))
        for desktop, room in ((1, (640, 480)), (2, (800, 600))):
            with self.subTest(desktop=desktop):
                self.fresh_folder()
                self.set_root_cardinals("_NET_CURRENT_DESKTOP", (desktop,))
                # 900 x 700 does not fit at the window's place: its first window is 350 x 350,
                # and it is given its room once there is a window.
                harness.write_pattern(self.image_path(), 900, 700, 24)
                window = self.launch()

                def resized():
                    size = harness.geometry(self.display, window)[2:]
                    return size if size != (350, 350) else None

                self.assertEqual(harness.wait_for(resized, "the window's room"), room)
                self.quit_viewer(window)


class AsTheUserAsks(harness.ViewerCase):
    """What the user's command line and the desktop entry ask for, with no window manager."""

    def test_show_errors_draws_a_failed_loads_reason_and_without_it_the_window_stays_black(self):
        for arguments in ((), ("--show-errors",)):
            with self.subTest(arguments):
                self.fresh_folder()
                window = self.launch(arguments=arguments + ("missing.tga",))
                harness.wait_size(self.display, window, (350, 350))
                if arguments:
                    # White glyphs in the top-left corner, on black, and nothing else.
                    def drawn():
                        grabbed = harness.grab(self.display, window)
                        return grabbed if grabbed.getbbox() else None

                    shown = harness.wait_for(drawn, "the reason in the window")
                    left, top, right, bottom = shown.getbbox()
                    self.assertLess((left, top), (20, 20))
                    self.assertLessEqual(right, 350 - 8)
                    self.assertLess(bottom, 350 // 2)
                    self.assertEqual({colour for colour in shown.getdata()},
                                     {(0, 0, 0), (255, 255, 255)})
                else:
                    self.assertShows(window, harness.black(350, 350))
                self.assertEqual(self.stderr(),
                                 "quillomar: missing.tga: No such file or directory\n")
                self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)

    def test_the_users_geometry_wins_over_the_windows_own_and_the_screen_limits_it(self):
        harness.write_pattern(self.image_path(), 31, 19, 24)
        picture = harness.expected_picture(31, 19, 24)
        cases = [
            ("300x200+50+60", (50, 60, 300, 200)),
            ("+40+30", (40, 30, 31, 19)),  # the picture's own size
            ("5000x120-0-0", (0, 768 - 120, 1024, 120)),  # no wider than the screen
        ]
        for text, place in cases:
            with self.subTest(text):
                window = self.launch(arguments=("-geometry", text))
                harness.wait_for(lambda: harness.geometry(self.display, window) == place,
                                 "the window at %s" % (place,))
                width, height = place[2:]
                # Centred as GL counts, from the lower-left corner.
                self.assertShows(window, picture,
                                 at=(width // 2 - 15, height - (height // 2 - 9) - 19))
                self.quit_viewer(window)

    def test_the_question_carries_the_programs_icon(self):
        self.start_viewer()
        dialog = harness.wait_window(self.display, harness.QUESTION_TITLE)
        # Given once the dialog's first frame is painted.
        icons = harness.wait_for(lambda: harness.window_icons(self.display, dialog) or None,
                                 "the question's icon")
        self.assertEqual(sorted(icons), [(size, size) for size in ICON_SIZES])
        for size in ICON_SIZES:
            with self.subTest(size):
                self.assertEqual(icons[(size, size)], built_icon(size))
        harness.press(self.display, dialog, *harness.ANSWER_NO)
        window = harness.wait_window(self.display, harness.VIEWER_TITLE)
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)


if __name__ == "__main__":
    harness.unittest_main()
