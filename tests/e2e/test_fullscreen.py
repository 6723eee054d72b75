"""The start-up question: the window, or the 640x480, 16-bit game mode where the display can."""
import harness
from harness import ANSWER_ESCAPE, ANSWER_NO, ANSWER_YES, GAME_MODE_TITLE, VIEWER_TITLE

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
    """Xorg's dummy driver can switch to 640x480 and back."""

    server = "xorg"

    def screen_size(self):
        return harness.geometry(self.display, "root")[2:]

    def test_yes_shows_the_picture_centred_on_the_screen(self):
        self.assertEqual(harness.video_mode(self.display), "1024x768")
        picture = write_image(self)
        window = self.launch(ANSWER_YES, title=GAME_MODE_TITLE)
        harness.wait_for(lambda: harness.video_mode(self.display) == "640x480", "640x480")
        self.assertEqual(harness.visible_windows(self.display, VIEWER_TITLE), [])

        # Centred on the screen the toolkit reports, the whole virtual screen, not the mode.
        screen_width, screen_height = self.screen_size()
        self.assertEqual((screen_width, screen_height), (1024, 768))
        harness.wait_size(self.display, window, (screen_width, screen_height))
        raster_x = screen_width // 2 - WIDTH // 2
        raster_y = screen_height // 2 - HEIGHT // 2  # counted up from the bottom edge
        shown = self.assertShows(window, picture, at=(raster_x, screen_height - raster_y - HEIGHT))
        self.assertEqual((raster_x, raster_y), (462, 364))

        saved = self.capture(window)
        self.assertEqual(saved.size, (1024, 768))
        self.assertFalse(harness.describe_difference(saved, shown))

        self.quit_viewer(window)
        self.assertEqual(harness.video_mode(self.display), "1024x768")

    def test_no_keeps_the_window_and_the_video_mode(self):
        picture = write_image(self)
        window = self.launch(ANSWER_NO)
        harness.wait_size(self.display, window, (WIDTH, HEIGHT))
        self.assertShows(window, picture)
        self.assertEqual(harness.video_mode(self.display), "1024x768")
        self.assertEqual(harness.visible_windows(self.display, GAME_MODE_TITLE), [])
        self.quit_viewer(window)


if __name__ == "__main__":
    harness.unittest_main()
