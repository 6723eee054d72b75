"""The command line: a named file is shown, --help and --version answer without a display, a
misused command line is refused before anything opens, and failures say why on standard error."""
import os
import re
import resource
import stat
import struct
import subprocess

import harness
from harness import LOAD_ERROR, STARTUP_TEXT

USAGE = r"Usage: quillomar \[--show-errors\] \[X options\] \[FILE\]\n"


def run_without_display(*arguments):
    """The viewer with no X display at all: only what needs none can succeed."""
    env = dict(os.environ)
    env.update(harness.SANITIZER_OPTIONS)
    return subprocess.run([harness.viewer_path(), *arguments], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=harness.TIMEOUT, text=True)


class CommandLine(harness.TimedCase):
    def test_help_prints_the_usage_on_standard_output(self):
        for option in ("--help", "-h"):
            with self.subTest(option):
                done = run_without_display(option)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout, r"\A" + USAGE)
                for what in ("FILE", "image.tga", "writeout.tga", "Escape", "--version",
                             "--show-errors", "-geometry"):
                    self.assertIn(what, done.stdout)
                self.assertEqual(done.stderr, "")

    def test_version_is_the_builds(self):
        done = run_without_display("--version")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "quillomar %s\n" % os.environ["QUILLOMAR_VERSION"])

    def test_a_display_that_cannot_be_opened_gets_the_toolkits_own_line_and_status_1(self):
        done = run_without_display("-display", ":987")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr, "freeglut (%s): failed to open display ':987'\n"
                         % harness.viewer_path())

    def test_a_misused_command_line_gets_one_line_and_where_help_is_and_status_2(self):
        # Without a display, anything that got as far as the toolkit or GTK would fail otherwise.
        cases = [
            (("a.tga", "b.tga"), "quillomar: one file at a time: 'b.tga' is a second"),
            (("--bogus",), "quillomar: unknown option '--bogus'"),
            (("-geometry",), "quillomar: option '-geometry' needs a value"),
        ]
        for arguments, line in cases:
            with self.subTest(arguments):
                done = run_without_display(*arguments)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr, line + "\nTry 'quillomar --help'.\n")

    def test_a_display_without_gl_gets_the_toolkits_own_line_and_status_1_before_the_question(self):
        folder, display = harness.own_xvfb(self, options=("-extension", "GLX"))
        env = harness.x_env(display)
        env.update(harness.SANITIZER_OPTIONS)
        done = subprocess.run([harness.viewer_path()], env=env, cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=harness.TIMEOUT, text=True)
        self.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
        self.assertEqual(done.stderr, "freeglut (%s): OpenGL GLX extension not supported by "
                         "display '%s'\n" % (harness.viewer_path(), display))

    def test_without_a_display_the_toolkit_says_so_and_the_status_is_1(self):
        done = run_without_display("photo.tga")
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertRegex(done.stderr, r"\Afreeglut \([^\n]*\): failed to open display ''\n\Z")


class NamedFiles(harness.ViewerCase):
    def test_a_file_in_another_folder_is_shown_and_s_saves_in_the_working_folder(self):
        pictures = os.path.join(self.root, "pictures")
        os.mkdir(pictures)
        named = os.path.join(pictures, "photo.tga")
        harness.write_pattern(named, 37, 23, 24)
        harness.write_pattern(self.image_path(), 10, 10, 8)  # not this one
        window = self.launch(arguments=(named,))
        harness.wait_size(self.display, window, (37, 23))
        picture = harness.expected_picture(37, 23, 24)
        self.assertShows(window, picture)
        saved = self.capture(window)
        self.assertFalse(harness.describe_difference(saved, picture))
        self.assertEqual(self.work_files(), ["image.tga", "writeout.tga"])
        self.assertEqual(sorted(os.listdir(pictures)), ["photo.tga"])
        self.assertEqual(self.stderr(), "")
        self.quit_viewer(window)

    def test_a_relative_path_with_spaces(self):
        folder = os.path.join(self.work, "my pictures")
        os.mkdir(folder)
        harness.write_pattern(os.path.join(folder, "a photo.tga"), 29, 17, 16)
        window = self.launch(arguments=("my pictures/a photo.tga",))
        harness.wait_size(self.display, window, (29, 17))
        self.assertShows(window, harness.expected_picture(29, 17, 16))
        self.quit_viewer(window)

    def test_after_dash_dash_a_toolkit_option_is_a_file_name(self):
        # glutInit took them: -display without a value ended the viewer, -iconic hid it.
        for option in ("-display", "-geometry", "-direct", "-indirect", "-iconic", "-gldebug",
                       "-sync"):
            with self.subTest(option):
                self.fresh_folder()
                harness.write_pattern(os.path.join(self.work, option), 23, 17, 24)
                window = self.launch(arguments=("--", option))
                harness.wait_size(self.display, window, (23, 17))
                self.assertShows(window, harness.expected_picture(23, 17, 24))
                self.assertEqual(self.stderr(), "")
                self.quit_viewer(window)

    def test_the_window_class_is_the_programs(self):
        window = self.launch()
        shown = harness.run_tool(self.display, "xprop", "-id", window, "WM_CLASS")
        self.assertEqual(shown.stdout.decode(), 'WM_CLASS(STRING) = "quillomar", "Quillomar"\n')
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)


def header(width, height, depth, image_type=2):
    """An 18-byte header alone, with no image ID or colour map."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, depth, 0)


class ErrorsSayWhy(harness.ViewerCase):
    # file bytes (None: no file), the line on standard error
    LOAD_CASES = [
        (None, "No such file or directory"),
        (b"", "the file is empty"),
        (header(40, 20, 24, image_type=10),
         "run-length encoded and colour-mapped files are not read (image type 10); for a copy it "
         "shows: convert photo.tga -type TrueColor -compress None photo-plain.tga"),
        (header(40, 20, 15), "15 bits per pixel is not read (8, 16, 24 or 32)"),
        (header(40000, 2, 24), "40000 x 2 pixels is too large"),
        (header(40, 20, 24)[:9], "the file ends inside its header (9 of 18 bytes)"),
    ]

    def test_a_failed_load_names_the_file_and_the_cause(self):
        for data, cause in self.LOAD_CASES:
            with self.subTest(cause):
                self.fresh_folder()
                if data is not None:
                    with open(os.path.join(self.work, "photo.tga"), "wb") as f:
                        f.write(data)
                window = self.launch(arguments=("photo.tga",))
                self.assertStdout(STARTUP_TEXT + LOAD_ERROR)
                self.assertEqual(self.stderr(), "quillomar: photo.tga: %s\n" % cause)
                self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)

    def test_a_disk_failing_inside_the_pixels_fails_the_load(self):
        # A stand-in for the read calls, preloaded, fails every read of the file from byte 1000
        # on with EIO, as a failing disk does; the same file that merely ended there would load.
        preload = os.environ.get("QUILLOMAR_FAIL_READS_PRELOAD")
        if not preload:
            self.skipTest("QUILLOMAR_FAIL_READS_PRELOAD names no stand-in for the reads")
        path = os.path.join(self.work, "photo.tga")
        with open(path, "wb") as f:
            f.write(header(40, 20, 24) + bytes(range(240)) * 10)
        window = self.launch(arguments=("photo.tga",), env_changes={
            "LD_PRELOAD": preload, "QUILLOMAR_READS_FAIL_FROM": "1000:" + path})
        self.assertStdout(STARTUP_TEXT + LOAD_ERROR)
        self.assertEqual(self.stderr(), "quillomar: photo.tga: Input/output error\n")
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)

    def test_a_name_reaches_standard_error_as_text(self):
        # Byte for byte, it would retitle the terminal and break the line in two.
        window = self.launch(arguments=("a\033]0;owned\a\nb.tga",))
        self.assertStdout(STARTUP_TEXT + LOAD_ERROR)
        self.assertEqual(self.stderr(),
                         "quillomar: a\\033]0;owned\\a\\nb.tga: No such file or directory\n")
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)

    def test_a_save_past_the_file_size_limit_says_so_and_keeps_the_earlier_file(self):
        earlier = harness.tga_file(2, 1, 24, lambda x, y: (1, 2, 3))
        with open(self.capture_path(), "wb") as f:
            f.write(earlier)
        harness.write_pattern(self.image_path(), 45, 31, 24)  # a capture of 4203 bytes
        limit = 4096
        window = self.launch(
            preexec=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        harness.wait_size(self.display, window, (45, 31))
        harness.press(self.display, window, "s")
        harness.wait_for(lambda: self.stderr().count("\n") or self.viewer.poll() is not None,
                         "a line on standard error")
        self.assertEqual(self.stderr(), "quillomar: writeout.tga: File too large\n")
        self.assertRunning()
        self.quit_viewer(window)
        self.assertEqual(self.work_files(), ["image.tga", "writeout.tga"])
        self.assertEqual(harness.read_bytes(self.capture_path()), earlier)

    def test_a_refused_encoded_file_tells_a_command_whose_copy_is_shown(self):
        picture = harness.expected_picture(23, 17, 24)
        # run-length encoded; colour-mapped (a palette picture, shown in its own colours)
        for name, image, options in [("my photo.TGA", picture, dict(compression="tga_rle")),
                                     ("-palette.tga", picture.convert("P"), {})]:
            with self.subTest(name):
                self.fresh_folder()
                image.save(os.path.join(self.work, name), format="TGA", **options)
                window = self.launch(arguments=("--", name))
                self.assertStdout(STARTUP_TEXT + LOAD_ERROR)
                hint = re.fullmatch(r"quillomar: [^\n]*; for a copy it shows: (convert [^\n]*)\n",
                                    self.stderr())
                self.assertTrue(hint, self.stderr())
                self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)
                subprocess.run(hint.group(1), shell=True, cwd=self.work, check=True,
                               timeout=harness.TIMEOUT)
                copy = re.sub(r"(?i)\.tga$", "", name) + "-plain.tga"
                window = self.launch(arguments=("--", copy))
                harness.wait_size(self.display, window, (23, 17))
                self.assertShows(window, image.convert("RGB"))
                self.assertEqual(self.stderr(), "")
                self.quit_viewer(window)

    def test_a_short_file_is_shown_and_says_how_much_it_held(self):
        self.write_image(harness.tga_file(100, 100, 24, harness.pattern(24))[:18 + 12345])
        window = self.launch()
        harness.wait_size(self.display, window, (100, 100))
        self.assertStdout(STARTUP_TEXT)
        self.assertEqual(self.stderr(), "quillomar: image.tga: the file ends after 12,345 of "
                                        "30,000 bytes of pixels; the rest is black\n")
        self.quit_viewer(window)

    def test_a_failed_save_names_writeout_tga_and_the_cause_and_prints_nothing_else(self):
        def folder_named_so(path):
            os.mkdir(path)

        def full_device(path):
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))  # our own node of /dev/full

        def read_only_folder(path):
            os.chmod(os.path.dirname(path), 0o555)  # the viewer runs as nobody: the modes hold

        for make, cause in [(folder_named_so, "Is a directory"),
                            (full_device, "No space left on device"),
                            (read_only_folder, "Permission denied")]:
            with self.subTest(cause):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), 12, 8, 24)
                try:
                    make(self.capture_path())
                except PermissionError:
                    self.skipTest("making a device node needs root")
                window = self.launch(as_nobody=make is read_only_folder)
                harness.wait_size(self.display, window, (12, 8))
                harness.press(self.display, window, "s")
                line = "quillomar: writeout.tga: %s\n" % cause
                harness.wait_for(lambda: self.stderr() == line or self.stderr().count("\n"),
                                 "a line on standard error")
                self.assertEqual(self.stderr(), line)
                self.assertRunning()
                self.quit_viewer(window)  # standard output holds the start-up text alone


class WindowClassInGameMode(harness.ViewerCase):
    """The game mode's window, which the toolkit makes itself, gets the class and icon too."""

    server = "xorg"

    def test_the_game_mode_window_has_the_programs_class_too(self):
        window = self.launch(answer=harness.ANSWER_YES, title=harness.GAME_MODE_TITLE)
        shown = harness.run_tool(self.display, "xprop", "-id", window, "WM_CLASS")
        self.assertEqual(shown.stdout.decode(), 'WM_CLASS(STRING) = "quillomar", "Quillomar"\n')
        self.assertEqual(sorted(harness.window_icons(self.display, window)),
                         [(size, size) for size in (16, 24, 32, 48, 64, 128, 256)])
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)


if __name__ == "__main__":
    harness.unittest_main()
