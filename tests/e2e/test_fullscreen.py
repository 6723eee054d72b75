"""The start-up question: the window, or the 640x480, 16-bit game mode where the display can."""
import harness
from harness import ANSWER_ESCAPE, ANSWER_NO, ANSWER_YES, GAME_MODE_TITLE, MONITOR, VIEWER_TITLE

WIDTH, HEIGHT = 101, 41  # odd both ways: each half is rounded on its own


def write_image(case):
    harness.write_pattern(case.image_path(), WIDTH, HEIGHT, 24)
    return harness.expected_picture(WIDTH, HEIGHT, 24)


class AnswersInAWindow(harness.ViewerCase):
    """Xvfb cannot switch video modes, so even Yes ends in the ordinary window."""

    def test_every_answer_gives_the_fitted_window(self):
        for name, answer in [("No", ANSWER_NO), ("Escape", ANSWER_ESCAPE), ("Yes", ANSWER_YES)]:
            with self.subTest(name):
                self.fresh_folder()
                picture = write_image(self)
                window = self.launch(answer)
                harness.wait_size(self.display, window, (WIDTH, HEIGHT))
                self.assertEqual(harness.geometry(self.display, window), (100, 100, WIDTH, HEIGHT))
                self.assertShows(window, picture)
                self.assertEqual(harness.visible_windows(self.display, GAME_MODE_TITLE), [])
                self.quit_viewer(window)  # nothing printed beyond the usual text


class GameMode(harness.ViewerCase):
    """Xorg's dummy driver can switch to 640x480 and back. The X screen stays 1024x768: the
    monitor shows the 640x480 of it at the mode's viewport, and that is the viewer's screen."""

    server = "xorg"

    # name, picture size, where its top-left corner lands in the view, the part of it shown
    CASES = [
        ("odd picture, centred: each half rounded on its own", (101, 61), (270, 209), None),
        ("larger: from the view's lower-left corner", (1100, 800), (0, 0), (0, 320, 640, 800)),
        ("the mode's size: fills the view", (640, 480), (0, 0), None),
    ]

    def test_yes_shows_the_picture_on_what_the_monitor_shows_and_saves_that(self):
        for name, size, at, part in self.CASES:
            with self.subTest(name):
                self.fresh_folder()
                self.assertEqual(harness.video_mode(self.display), "1024x768")
                harness.write_pattern(self.image_path(), *size, 24)
                picture = harness.expected_picture(*size, 24)
                window = self.launch(ANSWER_YES, title=GAME_MODE_TITLE)
                harness.wait_for(lambda: harness.video_mode(self.display) == "640x480",
                                 "640x480")
                self.assertEqual(harness.visible_windows(self.display, VIEWER_TITLE), [])
                self.assertEqual(harness.geometry(self.display, "root")[2:], (1024, 768))
                self.assertEqual(harness.monitor_view(self.display), (0, 0, 640, 480))

                shown = self.assertShows(MONITOR, picture.crop(part) if part else picture, at)
                saved = self.capture(window)
                self.assertEqual(saved.size, (640, 480))
                self.assertFalse(harness.describe_difference(saved, shown))
                # The pointer is held in the game-mode window: it cannot pan the view away.
                self.assertEqual(harness.geometry(self.display, window), (0, 0, 640, 480))

                self.quit_viewer(window)
                self.assertEqual(harness.video_mode(self.display), "1024x768")

    def test_the_game_mode_window_draws_with_the_warmed_up_context(self):
        write_image(self)
        window, report = self.launch_probed(ANSWER_YES, GAME_MODE_TITLE)
        self.assertEqual(self.probe_report(report), harness.WARMED_UP)
        self.quit_viewer(window)

    def test_no_keeps_the_window_and_the_video_mode(self):
        picture = write_image(self)
        window = self.launch(ANSWER_NO)
        harness.wait_size(self.display, window, (WIDTH, HEIGHT))
        self.assertShows(window, picture)
        self.assertEqual(harness.video_mode(self.display), "1024x768")
        self.assertEqual(harness.visible_windows(self.display, GAME_MODE_TITLE), [])
        self.quit_viewer(window)


class GameModeUnderOpenbox(GameMode):
    """The same under a real window manager, which gives the game-mode window a size of its own
    (640x480 where, with none, the toolkit stretches it over the screen) and decorates the
    ordinary window."""

    window_manager = True


if __name__ == "__main__":
    harness.unittest_main()
