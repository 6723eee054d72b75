"""The viewer as a process: how it ends on a signal or a lost X connection, the descriptors and
the display it is given, and window sizes that no screen holds."""
import os
import resource
import select
import signal
import struct
import subprocess
import time

import harness
from harness import ANSWER_NO, ANSWER_YES, GAME_MODE_TITLE, MONITOR, QUESTION_TITLE, VIEWER_TITLE

ENDING_SIGNALS = [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM),
                  ("SIGHUP", signal.SIGHUP)]
# Every signal whose default action ends the process and that can wait for a thread of its own
# (the faults cannot); SIGQUIT, SIGXCPU and SIGABRT dump core, which a limit of 0 keeps short.
ALL_ENDING_SIGNALS = ENDING_SIGNALS + [
    (name, getattr(signal, name)) for name in (
        "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU", "SIGABRT",
        "SIGIO", "SIGPWR", "SIGSTKFLT", "SIGRTMIN", "SIGRTMAX")]


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
WIDTH, HEIGHT = 45, 31


def centred(area, size=(WIDTH, HEIGHT)):
    """Where the picture's top-left corner lands in a window of `area`, in X's coordinates: each
    half is rounded on its own, and GL counts rows up from the bottom."""
    return (area[0] // 2 - size[0] // 2, area[1] - (area[1] // 2 - size[1] // 2) - size[1])


class EndsInFullScreen(harness.ViewerCase):
    """The X server keeps the video mode a client left it in: however the viewer ends, the
    monitor must get its own back."""

    server = "xorg"

    def enter_game_mode(self, **options):
        harness.write_pattern(self.image_path(), 101, 61, 24)
        window = self.launch(ANSWER_YES, title=GAME_MODE_TITLE, **options)
        harness.wait_for(lambda: harness.video_mode(self.display) == "640x480", "640x480")
        # Shown: the viewer is in its event loop.
        self.assertShows(MONITOR, harness.expected_picture(101, 61, 24), (270, 209))
        return window

    def assertModeBack(self):
        self.assertEqual(harness.video_mode(self.display), "1024x768")
        self.assertEqual(harness.monitor_view(self.display), (0, 0, 1024, 768))
        self.assertNotRegex(self.stderr(), r"Sanitizer|runtime error")

    def test_a_signal_gives_the_mode_back_and_ends_the_viewer_by_that_signal(self):
        for name, number in ALL_ENDING_SIGNALS:
            with self.subTest(name):
                self.fresh_folder()
                self.enter_game_mode(preexec=no_core_dump)
                self.viewer.send_signal(number)
                self.assertEqual(self.wait_exit(), -number)  # the shell says 128 + n
                self.assertModeBack()

    def test_the_monitor_gets_back_the_mode_and_viewport_it_was_in(self):
        # The server lists its modes in its own order, not the current one first; the game mode
        # moves the viewport to the screen's corner.
        def xkill(window):
            killed = harness.run_tool(self.display, "xkill", "-id", window)
            self.assertEqual(killed.returncode, 0, killed.stderr)

        def sigterm(window):
            self.viewer.send_signal(signal.SIGTERM)

        self.addCleanup(harness.set_monitor_view, self.display, 0, 0, 1024, 768)
        for name, end, status in [("SIGTERM", sigterm, -signal.SIGTERM), ("xkill", xkill, 1)]:
            with self.subTest(name):
                self.fresh_folder()
                harness.set_monitor_view(self.display, 200, 100, 640, 480)
                window = self.enter_game_mode()
                self.assertEqual(harness.monitor_view(self.display), (0, 0, 640, 480))
                end(window)
                self.assertEqual(self.wait_exit(), status)
                self.assertEqual(harness.monitor_view(self.display), (200, 100, 640, 480))

    def test_a_stopped_x_server_holds_the_viewer_two_seconds_at_most(self):
        self.enter_game_mode()
        server = self.x_process.pid
        # The server, once going on, keeps the mode the viewer could not have put back.
        self.addCleanup(harness.set_monitor_view, self.display, 0, 0, 1024, 768)
        os.kill(server, signal.SIGSTOP)
        try:
            self.viewer.send_signal(signal.SIGTERM)
            status = self.viewer.wait(timeout=8)
        except subprocess.TimeoutExpired:
            status = "still running"
        finally:
            os.kill(server, signal.SIGCONT)
        self.assertEqual(status, -signal.SIGTERM)

    def test_xkill_gives_the_mode_back_and_ends_the_viewer_with_status_1(self):
        window = self.enter_game_mode()
        killed = harness.run_tool(self.display, "xkill", "-id", window)
        self.assertEqual(killed.returncode, 0, killed.stderr)
        self.assertEqual(self.wait_exit(), 1)
        self.assertModeBack()

    def test_the_mode_comes_back_on_the_display_that_minus_display_names(self):
        self.enter_game_mode(arguments=("-display", self.display), env_changes={"DISPLAY": None})
        self.viewer.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(), -signal.SIGTERM)
        self.assertModeBack()

    def test_in_a_window_a_signal_ends_the_viewer_by_that_signal(self):
        for name, number in ENDING_SIGNALS:
            with self.subTest(name):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), WIDTH, HEIGHT, 24)
                window = self.launch(ANSWER_NO)
                self.assertShows(window, harness.expected_picture(WIDTH, HEIGHT, 24))
                self.viewer.send_signal(number)
                self.assertEqual(self.wait_exit(), -number)
                self.assertEqual(harness.video_mode(self.display), "1024x768")


class EndsInFullScreenUnderOpenbox(EndsInFullScreen):
    window_manager = True


class StartedAsGiven(harness.ViewerCase):
    def test_a_closed_standard_descriptor_changes_nothing(self):
        # Closed, 1 or 2 went to the X connection: the texts went into its protocol stream.
        for fd in (0, 1, 2):
            with self.subTest("descriptor %d closed" % fd):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), WIDTH, HEIGHT, 24)
                window = self.launch(preexec=lambda fd=fd: os.close(fd))
                harness.wait_size(self.display, window, (WIDTH, HEIGHT))
                picture = harness.expected_picture(WIDTH, HEIGHT, 24)
                self.assertShows(window, picture)
                self.assertFalse(harness.describe_difference(self.capture(window), picture))
                # A save that fails writes its line on standard error, closed or not.
                os.remove(self.capture_path())
                os.mkdir(self.capture_path())
                harness.press(self.display, window, "s", "Escape")
                self.assertEqual(self.wait_exit(), 1)
                if fd == 1:
                    self.assertEqual(self.stdout(), "")
                else:
                    self.assertRegex(self.stdout(),
                                     r"\A" + harness.STARTUP_TEXT + harness.CREDITS + r"\Z")
                if fd != 2:
                    self.assertEqual(self.stderr(), "quillomar: writeout.tga: Is a directory\n")

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # nohup starts a program with SIGHUP ignored; a script's background job with SIGINT and
        # SIGQUIT ignored.
        for name in ("SIGHUP", "SIGINT", "SIGQUIT"):
            with self.subTest(name):
                number = getattr(signal, name)
                self.fresh_folder()
                harness.write_pattern(self.image_path(), WIDTH, HEIGHT, 24)
                window = self.launch(
                    preexec=lambda number=number: signal.signal(number, signal.SIG_IGN))
                harness.wait_size(self.display, window, (WIDTH, HEIGHT))
                self.viewer.send_signal(number)
                # Still there: it saves, and Escape ends it as always.
                harness.press(self.display, window, "s")
                harness.wait_for(lambda: os.path.exists(self.capture_path()) or
                                 self.viewer.poll() is not None, "a save")
                self.assertRunning()
                self.quit_viewer(window)

    def test_a_save_into_a_pipe_whose_reader_left_fails_and_the_viewer_goes_on(self):
        # The capture (120 kB) does not fit in the pipe: the writer is still writing when the
        # reader leaves. Not ignored, SIGPIPE would end the viewer there.
        os.mkfifo(self.capture_path())
        harness.write_pattern(self.image_path(), 200, 200, 24)
        window = self.launch()
        harness.wait_size(self.display, window, (200, 200))
        reader = os.open(self.capture_path(), os.O_RDONLY | os.O_NONBLOCK)
        try:
            harness.press(self.display, window, "s")
            select.select([reader], [], [], harness.TIMEOUT)
            self.assertTrue(os.read(reader, 100))
        finally:
            os.close(reader)
        harness.wait_for(lambda: self.stderr() or self.viewer.poll() is not None,
                         "a line on standard error")
        self.assertRunning()
        self.assertEqual(self.stderr(), "quillomar: writeout.tga: Broken pipe\n")
        self.quit_viewer(window)

    def test_the_question_comes_on_the_display_that_minus_display_names(self):
        _, other = harness.own_xvfb(self)
        for name, display in [("DISPLAY unset", None), ("DISPLAY another server", other)]:
            with self.subTest(name):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), WIDTH, HEIGHT, 24)
                self.start_viewer(arguments=("-display", self.display),
                                  env_changes={"DISPLAY": display})
                dialog = harness.wait_window(self.display, QUESTION_TITLE)
                self.assertEqual(harness.visible_windows(other, "."), [])
                harness.press(self.display, dialog, *ANSWER_NO)
                window = harness.wait_window(self.display, VIEWER_TITLE)
                harness.wait_size(self.display, window, (WIDTH, HEIGHT))
                self.assertShows(window, harness.expected_picture(WIDTH, HEIGHT, 24))
                self.quit_viewer(window)

    def test_gtk_holds_the_server_only_once_the_toolkits_connection_is_made(self):
        # The toolkit's connection is made slow, so that GTK's display, were it opened at once,
        # would grab the server while that connection waits for it: the probe ends the viewer
        # then, before the question, with status 70.
        harness.write_pattern(self.image_path(), WIDTH, HEIGHT, 24)
        self.start_viewer(env_changes=self.probed(QUILLOMAR_PROBE_SLOW_OPEN_MS="1000"))
        harness.wait_for(lambda: self.viewer.poll() is not None
                         or harness.visible_windows(self.display, QUESTION_TITLE),
                         "the question or the viewer's end")
        self.assertRunning()
        harness.answer_question(self.display, ANSWER_NO)
        window = self.wait_viewer_window(VIEWER_TITLE)
        self.assertShows(window, harness.expected_picture(WIDTH, HEIGHT, 24))
        self.quit_viewer(window)

    def test_the_window_draws_with_the_context_warmed_up_while_the_question_waited(self):
        # Without an off-screen buffer nothing is warmed up: the probe tells the difference.
        warmed = harness.WARMED_UP
        for settings, report in [({}, warmed),
                                 ({"QUILLOMAR_PROBE_NO_PBUFFER": "1"},
                                  warmed.replace("warmed yes", "warmed no"))]:
            with self.subTest(settings=settings):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), WIDTH, HEIGHT, 24)
                window, path = self.launch_probed(ANSWER_NO, VIEWER_TITLE, **settings)
                self.assertEqual(self.probe_report(path), report)
                self.assertShows(window, harness.expected_picture(WIDTH, HEIGHT, 24))
                self.quit_viewer(window)

    def test_the_loaded_picture_is_drawn_at_its_size_before_the_answer(self):
        # Drawn ahead off screen, then shown exact by the window that takes the context; where
        # only buffers of a pixel can be made, it is drawn first in the window, as exact.
        for depth, settings in [(24, {}), (32, {}), (8, {}),
                                (24, {"QUILLOMAR_PROBE_ONE_PIXEL_PBUFFERS": "1"})]:
            with self.subTest(depth=depth, settings=settings):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), WIDTH, HEIGHT, depth)
                path = os.path.join(self.root, "probe")
                ahead = path + ".ahead"
                self.start_viewer(env_changes=self.probed(QUILLOMAR_PROBE_REPORT=path, **settings))
                dialog = self.wait_viewer_window(QUESTION_TITLE)
                if not settings:
                    harness.wait_for(lambda: harness.read_bytes(ahead), "the picture drawn ahead",
                                     timeout=5)
                    self.assertEqual(harness.read_bytes(ahead).decode(),
                                     "%d x %d\n" % (WIDTH, HEIGHT))
                harness.answer_question(self.display, ANSWER_NO, dialog)
                # The probe ends the viewer if the buffer drawn into is freed while current.
                window = self.wait_viewer_window(VIEWER_TITLE)
                self.assertEqual(self.probe_report(path), harness.WARMED_UP)
                self.assertShows(window, harness.expected_picture(WIDTH, HEIGHT, depth))
                if settings:
                    self.assertFalse(os.path.exists(ahead))
                self.quit_viewer(window)


class SaveKilledOnAFileSystemWithoutUnnamedFiles(harness.ViewerCase):
    """bindfs (FUSE) refuses O_TMPFILE: a save makes a named temporary file from its start."""

    screen_size = (4096, 4096)  # a capture of 48 MB takes a while through FUSE

    def mount_work_folder(self):
        disk = os.path.join(self.root, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["bindfs", disk, self.work], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("bindfs cannot mount here: " + mounted.stderr.strip())
        work = self.work

        def unmount():
            self.stop_viewer()  # the mount is busy while the viewer runs in it
            subprocess.run(["fusermount", "-u", work], check=True)

        self.addCleanup(unmount)

    def temporary_files(self):
        return [name for name in self.work_files() if name != "writeout.tga"]

    def test_sigterm_during_a_save_leaves_the_earlier_file_and_nothing_else(self):
        self.mount_work_folder()
        earlier = harness.tga_file(2, 1, 24, lambda x, y: (1, 2, 3))
        with open(self.capture_path(), "wb") as f:
            f.write(earlier)
        picture = os.path.join(self.root, "large.tga")  # a header alone: a black 4000 x 4000
        with open(picture, "wb") as f:
            f.write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 4000, 4000, 24, 0))
        window = self.launch(arguments=(picture,))
        harness.wait_size(self.display, window, (4000, 4000))
        harness.run_tool(self.display, "xdotool", "windowfocus", "--sync", window)
        key = subprocess.Popen(["xdotool", "key", "s"], env=harness.x_env(self.display))
        self.addCleanup(key.wait)
        # Looked for without a pause, and held still in the middle of its writes once seen.
        deadline = time.monotonic() + harness.TIMEOUT
        while not self.temporary_files():
            self.assertLess(time.monotonic(), deadline, "no temporary file was seen")
        self.viewer.send_signal(signal.SIGSTOP)
        self.assertTrue(self.temporary_files(), "the save ended before it could be stopped")
        self.viewer.send_signal(signal.SIGTERM)
        self.viewer.send_signal(signal.SIGCONT)
        self.assertEqual(self.wait_exit(), -signal.SIGTERM)
        self.assertEqual(self.work_files(), ["writeout.tga"])
        self.assertEqual(harness.read_bytes(self.capture_path()), earlier)


class WindowSizes(harness.ViewerCase):
    """Another client may ask for any size; X takes no frame larger than the screen (1024x768)."""

    # the size asked for, the size the window gets back
    CASES = [((32767, 32767), (1024, 768)), ((65535, 65535), (1024, 768)),
             ((3000, 200), (1024, 200))]

    def test_a_window_made_larger_than_the_screen_gets_the_screens_size_back(self):
        for asked, fitted in self.CASES:
            with self.subTest("%dx%d" % asked):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), WIDTH, HEIGHT, 24)
                window = self.launch()
                harness.wait_size(self.display, window, (WIDTH, HEIGHT))
                harness.run_tool(self.display, "xdotool", "windowsize", window, *map(str, asked))
                harness.wait_size(self.display, window, fitted)
                self.assertRunning()
                # At (100, 100) the window runs off the screen: what is on it is compared.
                scene = harness.black(*fitted)
                scene.paste(harness.expected_picture(WIDTH, HEIGHT, 24), centred(fitted))
                self.assertOnScreen(window, scene)
                self.assertFalse(harness.describe_difference(self.capture(window), scene))
                self.quit_viewer(window)



class WindowSizesUnderOpenbox(WindowSizes):
    """The window manager passes the request on and frames the window it gets back."""

    window_manager = True


if __name__ == "__main__":
    harness.unittest_main()
