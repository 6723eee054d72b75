"""What `make install` and `make deb` deliver: the program, its manual page, desktop entry and
icons, checked by the validators users' desktops and Debian rely on. Nothing is installed on the
system: `make install` goes to a DESTDIR, the package is built into a temporary folder."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

import harness

SOURCE = os.environ.get("QUILLOMAR_SOURCE_DIR", "")
VERSION = os.environ.get("QUILLOMAR_VERSION", "")
BUILD_TIMEOUT = 600  # a release build from nothing, on a loaded machine

# The files any installation holds, below its prefix.
PROGRAM = "bin/quillomar"
MANUAL = "share/man/man1/quillomar.1"
ENTRY = "share/applications/quillomar.desktop"
ICONS = "share/icons/hicolor"


# A make or a package build of the tests' own, not part of the one that runs them.
for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "DESTDIR"):
    os.environ.pop(name, None)


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          **options)


def desktop_entry(path):
    with open(path) as f:
        return dict(re.findall(r"^([A-Za-z]+)=(.*)$", f.read(), re.M))


class Installed(unittest.TestCase):
    """`make install DESTDIR=... PREFIX=...`, from a release tree of its own."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quillomar-install-")
        cls.destdir = os.path.join(cls.folder, "root")
        cls.prefix = "/opt/quillomar test"  # a space, to see that the paths are quoted
        done = run(["make", "-C", SOURCE, "--no-print-directory", "install", "JOBS=2",
                    "RELEASE_DIR=" + os.path.join(cls.folder, "build"), "DESTDIR=" + cls.destdir,
                    "PREFIX=" + cls.prefix], timeout=BUILD_TIMEOUT)
        cls.make_output = done.stdout + done.stderr
        cls.made = done.returncode == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.assertTrue(self.made, self.make_output[-3000:])
        self.root = self.destdir + self.prefix

    def installed(self, path):
        return os.path.join(self.root, path)

    def test_the_files_are_under_the_prefix_and_nowhere_else(self):
        files = sorted(os.path.relpath(os.path.join(d, f), self.root)
                       for d, _, names in os.walk(self.destdir) for f in names)
        self.assertIn(PROGRAM, files)
        self.assertIn(MANUAL, files)
        self.assertIn(ENTRY, files)
        self.assertIn(ICONS + "/scalable/apps/quillomar.svg", files)
        for path in files:
            self.assertFalse(path.startswith(".."), path)

    def test_make_install_runs_no_package_installer(self):
        planned = run(["make", "-C", SOURCE, "--no-print-directory", "-n", "install"], timeout=30)
        self.assertEqual(planned.returncode, 0, planned.stderr)
        self.assertNotIn("setup.sh", planned.stdout)

    def test_the_program_runs_and_tells_its_version(self):
        done = run([self.installed(PROGRAM), "--version"], timeout=30)
        self.assertEqual(done.stdout, "quillomar %s\n" % VERSION)

    def test_the_desktop_entry_is_valid_and_names_the_program_its_icon_and_window(self):
        path = self.installed(ENTRY)
        done = run(["desktop-file-validate", path], timeout=30)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        entry = desktop_entry(path)
        # A failed load says why in the window, where a desktop user looks.
        self.assertEqual(entry["Exec"], "quillomar --show-errors %f")
        self.assertEqual(entry["MimeType"], "image/x-tga;image/x-targa;")
        self.assertEqual(entry["Categories"], "Graphics;Viewer;")
        self.assertEqual(entry["StartupWMClass"], "Quillomar")
        self.assertTrue(os.path.exists(self.installed(
            "%s/scalable/apps/%s.svg" % (ICONS, entry["Icon"]))))

    def test_each_bitmap_icon_has_the_size_of_its_folder(self):
        for size in os.listdir(self.installed(ICONS)):
            if size == "scalable":
                continue
            with self.subTest(size), Image.open(self.installed(
                    "%s/%s/apps/quillomar.png" % (ICONS, size))) as icon:
                self.assertEqual("%dx%d" % icon.size, size)

    def test_a_file_manager_opens_a_tga_file_with_it_without_a_terminal(self):
        """`gio open`, as file managers open files, with the installed entry as the only one
        for TGA files and no terminal emulator to be found."""
        home = tempfile.mkdtemp(prefix="quillomar-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        config = os.path.join(home, ".config")
        os.mkdir(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nimage/x-tga=quillomar.desktop\n")
        photo = os.path.join(home, "photo.tga")
        harness.write_pattern(photo, 31, 19, 24)
        server, display = harness.start_xvfb(home)
        self.addCleanup(harness.stop_server, server)
        env = harness.x_env(display)
        env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_DATA_DIRS=self.installed("share") + ":/usr/share",
                   PATH=os.path.dirname(self.installed(PROGRAM)))  # the viewer and nothing else
        # The viewer inherits gio's output: a file, which nothing waits to see closed.
        log_path = os.path.join(home, "gio.log")
        with open(log_path, "w") as log:
            status = subprocess.call(["/usr/bin/gio", "open", photo], env=env,
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=60)
        with open(log_path) as log:
            self.assertEqual(status, 0, log.read())
        harness.answer_question(display, harness.ANSWER_NO)
        window = harness.wait_window(display, harness.VIEWER_TITLE)
        harness.wait_size(display, window, (31, 19))
        expected = harness.expected_picture(31, 19, 24)
        harness.wait_for(lambda: not harness.describe_difference(harness.grab(display, window),
                                                                 expected), "the picture")
        harness.press(display, window, "Escape")
        harness.wait_for(lambda: not harness.visible_windows(display, harness.VIEWER_TITLE),
                         "the viewer to end")

    def test_make_run_without_a_display_says_so_before_it_builds(self):
        tree = os.path.join(self.folder, "not built")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = run(["make", "-C", SOURCE, "--no-print-directory", "run", "RELEASE_DIR=" + tree],
                   env=env, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("make run: no X display (DISPLAY is not set)\n", done.stderr)
        self.assertFalse(os.path.exists(tree))

    def test_make_run_on_a_display_that_does_not_answer_says_so_before_it_builds(self):
        # A display number with no server's socket or lock file.
        number = next(n for n in range(139, 1000)
                      if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                      and not os.path.exists("/tmp/.X%d-lock" % n))
        tree = os.path.join(self.folder, "not built either")
        env = dict(os.environ, DISPLAY=":%d" % number)
        done = run(["make", "-C", SOURCE, "--no-print-directory", "run", "RELEASE_DIR=" + tree],
                   env=env, timeout=120)
        self.assertNotEqual(done.returncode, 0)
        ours = [line for line in done.stderr.splitlines() if not line.startswith("make: ***")]
        self.assertEqual(ours, ["make run: the X display :%d does not answer" % number])
        self.assertFalse(os.path.exists(tree))

    def test_make_run_ends_without_an_error_after_escape(self):
        server, display = harness.start_xvfb(self.folder)
        self.addCleanup(harness.stop_server, server)
        out_path = os.path.join(self.folder, "make-run.out")
        with open(out_path, "w") as out:
            make = subprocess.Popen(
                ["make", "-C", SOURCE, "--no-print-directory", "run", "JOBS=2",
                 "RELEASE_DIR=" + os.path.join(self.folder, "build")],
                env=harness.x_env(display), stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT, text=True)
        self.addCleanup(lambda: make.poll() is None and (make.kill(), make.wait()))
        harness.answer_question(display, harness.ANSWER_NO)
        window = harness.wait_window(display, harness.VIEWER_TITLE)
        harness.press(display, window, "Escape")
        status = make.wait(timeout=BUILD_TIMEOUT)
        with open(out_path) as f:
            output = f.read()
        self.assertEqual(status, 0, output)
        self.assertNotIn("Error", output)
        self.assertIn("\nAuteur: Brannovek\n", output)

    def test_the_manual_page_formats_without_warnings(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        done = run(["man", "--warnings", "-l", self.installed(MANUAL)], env=env, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertIn("quillomar [--show-errors] [X options] [file]", done.stdout)
        self.assertIn("writeout.tga", done.stdout)
        self.assertIn("quillomar %s" % VERSION, done.stdout)


@unittest.skipUnless(shutil.which("dpkg-deb"), "no dpkg-deb: not a Debian system")
class DebianPackage(unittest.TestCase):
    """scripts/deb.sh, as `make deb` runs it, into a folder of the test's own."""

    @classmethod
    def setUpClass(cls):
        if not (shutil.which("dh") and shutil.which("dpkg-buildpackage")):
            raise unittest.SkipTest("debhelper is not installed (make deb installs it)")
        cls.folder = tempfile.mkdtemp(prefix="quillomar-deb-")
        # The build's tools are given a temporary folder of the test's own, to see what they
        # leave there.
        cls.scratch = tempfile.mkdtemp(prefix="quillomar-deb-tmp-")
        env = dict(os.environ, DEB_BUILD_OPTIONS="parallel=2", TMPDIR=cls.scratch)
        done = run(["bash", os.path.join(SOURCE, "scripts/deb.sh"), cls.folder], env=env,
                   timeout=BUILD_TIMEOUT)
        cls.build_output = done.stdout + done.stderr
        cls.built = done.returncode == 0
        cls.arch = run(["dpkg-architecture", "-qDEB_HOST_ARCH"]).stdout.strip()
        cls.deb = os.path.join(cls.folder, "quillomar_%s-1_%s.deb" % (VERSION, cls.arch))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.assertTrue(self.built, self.build_output[-3000:])

    def test_the_package_holds_the_program_its_manual_page_entry_and_icon(self):
        listing = run(["dpkg-deb", "--contents", self.deb], timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        files = {line.split()[-1].lstrip(".") for line in listing.stdout.splitlines()}
        for path in (PROGRAM, MANUAL + ".gz", ENTRY, ICONS + "/scalable/apps/quillomar.svg",
                     "share/doc/quillomar/copyright"):
            self.assertIn("/usr/" + path, files)
        # The build tree is gone; the package, its debug symbols and the build's records remain.
        stem = "%s-1_%s" % (VERSION, self.arch)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(["quillomar_%s.deb" % stem, "quillomar-dbgsym_%s.deb" % stem,
                                 "quillomar_%s.buildinfo" % stem, "quillomar_%s.changes" % stem]))

    def test_the_dependencies_come_from_the_libraries_it_links(self):
        depends = run(["dpkg-deb", "--field", self.deb, "Depends"], timeout=30).stdout
        for library in ("libglut", "libgtk-3-0", "libx11-6", "libc6"):
            self.assertRegex(depends, r"(^|, )%s" % library)

    def test_the_build_leaves_nothing_in_the_temporary_folder(self):
        self.assertEqual(os.listdir(self.scratch), [])

    def test_lintian_finds_no_errors(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (make deb installs it)")
        self.assertNotRegex(self.build_output, r"(?m)^E: ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
