"""In a Wayland session: sway's headless backend with Xwayland, as a sway user has it. GTK opens
the question as a native Wayland window and the toolkit's window comes through Xwayland. Keys come
from a virtual keyboard on sway's seat (wayland_keys), pixels from grim. sway refuses to run as
root: as root the session, and the programs in it, run as nobody."""
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile

from PIL import Image

import harness
from harness import CREDITS, STARTUP_TEXT

OUTPUT_SIZE = (1280, 1024)
QUESTION = "Start FullScreen?"


def keys_path():
    path = os.environ.get("QUILLOMAR_WAYLAND_KEYS", "")
    if not os.access(path, os.X_OK):
        raise RuntimeError("QUILLOMAR_WAYLAND_KEYS must name the built wayland_keys (got %r)"
                           % path)
    return path


class UnderSway(harness.TimedCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="quillomar-wayland-")
        os.chmod(cls.folder, 0o755)
        cls.as_user = []
        owner = None
        if os.geteuid() == 0:
            cls.as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            owner = (65534, 65534)
        cls.runtime = cls.own_folder("run", owner, 0o700)
        cls.home = cls.own_folder("home", owner, 0o755)
        cls.display_file = os.path.join(cls.home, "x-display")
        config = os.path.join(cls.folder, "sway.config")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution %dx%d\n" % OUTPUT_SIZE
                    + "xwayland enable\n"
                    + "default_border none\n"  # the window's own pixels fill its place
                    + "exec sh -c 'echo \"$DISPLAY\" > %s'\n" % cls.display_file)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cls.home,
               "XDG_RUNTIME_DIR": cls.runtime, "WLR_BACKENDS": "headless",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        with open(os.path.join(cls.folder, "sway.log"), "wb") as log:
            cls.sway = subprocess.Popen(cls.as_user + ["sway", "-c", config], env=env,
                                        stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        try:
            harness.wait_for(lambda: cls.sway.poll() is not None or os.path.exists(
                cls.display_file) and cls.sockets(), "sway to start")
            if cls.sway.poll() is not None:
                with open(os.path.join(cls.folder, "sway.log"), errors="replace") as f:
                    raise AssertionError("sway ended:\n" + f.read()[-2000:])
            with open(cls.display_file) as f:
                cls.x_display = harness.wait_for(lambda: f.read().strip(), "Xwayland's display")
            cls.wayland_display, cls.sway_socket = cls.sockets()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def own_folder(cls, name, owner, mode):
        path = os.path.join(cls.folder, name)
        os.mkdir(path, mode)
        if owner is not None:
            os.chown(path, *owner)
        return path

    @classmethod
    def sockets(cls):
        """The compositor's Wayland socket and its IPC socket, once both are there."""
        wayland = [p for p in glob.glob(os.path.join(cls.runtime, "wayland-*"))
                   if not p.endswith(".lock")]
        ipc = glob.glob(os.path.join(cls.runtime, "sway-ipc.*.sock"))
        return (os.path.basename(wayland[0]), ipc[0]) if wayland and ipc else None

    @classmethod
    def tearDownClass(cls):
        harness.stop_server(cls.sway)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.viewer = None
        self.addCleanup(self.stop_viewer)
        self.work = os.path.join(self.home, "work")
        shutil.rmtree(self.work, ignore_errors=True)
        os.mkdir(self.work)
        if self.as_user:
            os.chown(self.work, 65534, 65534)

    def stop_viewer(self):
        if self.viewer is not None and self.viewer.poll() is None:
            self.viewer.kill()
            self.viewer.wait()

    # The session.

    def session_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                "XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.wayland_display,
                "DISPLAY": self.x_display, "NO_AT_BRIDGE": "1"}

    def run_in_session(self, *command):
        done = subprocess.run(self.as_user + list(command), env=self.session_env(),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=harness.TIMEOUT)
        if done.returncode != 0:
            raise AssertionError("%s failed: %s" % (command[0], done.stderr.decode()))
        return done.stdout

    def views(self):
        """The windows sway shows: {name: (shell, focused, (x, y, width, height))}."""
        tree = json.loads(subprocess.run(
            ["swaymsg", "-s", self.sway_socket, "-t", "get_tree"], capture_output=True,
            timeout=harness.TIMEOUT).stdout or b"{}")
        found = {}

        def walk(node):
            if node.get("shell"):
                rect = node["rect"]
                found[node["name"]] = (node["shell"], node["focused"],
                                       (rect["x"], rect["y"], rect["width"], rect["height"]))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(tree)
        return found

    def wait_focused(self, name, shell):
        """The place of the window named `name`, once it has the keyboard."""
        def focused():
            view = self.views().get(name)
            return view and view[0] == shell and view[1] and view[2]
        return harness.wait_for(focused, "%s window %r with the focus" % (shell, name))

    def press(self, *keys):
        self.run_in_session(keys_path(), *keys)

    def grab_output(self):
        path = os.path.join(self.home, "output.png")
        self.run_in_session("grim", path)
        with Image.open(path) as shot:
            return shot.convert("RGB")

    def start_viewer(self):
        copy = os.path.join(self.folder, "quillomar")
        shutil.copy2(harness.viewer_path(), copy)
        env = self.session_env()
        env.update(harness.SANITIZER_OPTIONS)
        self.stdout_path = os.path.join(self.folder, "stdout")
        self.stderr_path = os.path.join(self.folder, "stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.viewer = subprocess.Popen(self.as_user + [copy], cwd=self.work, env=env,
                                           stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def read(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def answer(self, keys):
        self.wait_focused(QUESTION, "xdg_shell")  # GTK's own Wayland window
        self.press(*keys)
        harness.wait_for(lambda: QUESTION not in self.views(), "the question to close")

    def saved(self):
        path = os.path.join(self.work, "writeout.tga")
        self.press("s")
        harness.wait_for(lambda: os.path.exists(path), "writeout.tga")  # named once whole
        with Image.open(path) as saved:
            return saved.convert("RGB")

    def quit(self):
        self.press("Escape")
        try:
            status = self.viewer.wait(timeout=harness.TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the viewer did not end")
        stderr = self.read(self.stderr_path)
        self.assertNotRegex(stderr, r"Sanitizer|runtime error")
        self.assertEqual(status, 1, stderr)
        self.assertRegex(self.read(self.stdout_path), r"\A" + STARTUP_TEXT + CREDITS + r"\Z")

    # The cases.

    def test_no_shows_the_picture_through_xwayland_where_it_belongs_and_s_saves_it(self):
        harness.write_pattern(os.path.join(self.work, "image.tga"), 37, 23, 24)
        picture = harness.expected_picture(37, 23, 24)
        self.start_viewer()
        self.answer(harness.ANSWER_NO)
        x, y, width, height = self.wait_focused("Quillomar (Brannovek)", "xwayland")
        # sway tiles the window over its workspace; the picture is centred on it as GL counts,
        # from the lower-left corner.
        scene = harness.black(width, height)
        scene.paste(picture, (width // 2 - 37 // 2, height - (height // 2 - 23 // 2) - 23))
        last = [None]

        def shown():
            last[0] = self.grab_output().crop((x, y, x + width, y + height))
            return not harness.describe_difference(last[0], scene)

        try:
            harness.wait_for(shown, "the picture on the output")
        except AssertionError:
            self.fail("output: " + harness.describe_difference(last[0], scene))
        self.assertFalse(harness.describe_difference(self.saved(), scene))
        self.quit()

    def test_yes_gets_xwaylands_640x480_which_sway_stretches_over_the_output(self):
        harness.write_pattern(os.path.join(self.work, "image.tga"), 37, 23, 24)
        picture = harness.expected_picture(37, 23, 24)
        self.start_viewer()
        self.answer(harness.ANSWER_YES)
        # The game-mode window is one that sway does not manage (override-redirect): it is looked
        # for on Xwayland, and seen on the output.
        harness.wait_for(lambda: re.search(rb'"FREEGLUT".* 640x480\+0\+0', self.run_in_session(
            "xwininfo", "-root", "-children")), "the toolkit's 640 x 480 window")
        at = (320 - 37 // 2, 480 - (240 - 23 // 2) - 23)
        # The output keeps its mode: sway scales the 640 x 480 to the whole of it.
        scale_x, scale_y = OUTPUT_SIZE[0] / 640, OUTPUT_SIZE[1] / 480
        expected = (at[0] * scale_x, at[1] * scale_y, (at[0] + 37) * scale_x,
                    (at[1] + 23) * scale_y)
        last = [None]

        def stretched():
            last[0] = self.grab_output()
            box = last[0].getbbox()
            return last[0].size == OUTPUT_SIZE and box and all(
                abs(a - b) <= 2 for a, b in zip(box, expected))

        try:
            harness.wait_for(stretched, "the picture stretched over the output")
        except AssertionError:
            self.fail("the picture's box on the output: %s, expected %s"
                      % (last[0] and last[0].getbbox(), expected))
        # What the viewer draws and saves is the 640 x 480 mode, the picture in its middle.
        scene = harness.black(640, 480)
        scene.paste(picture, at)
        self.assertFalse(harness.describe_difference(self.saved(), scene))
        self.quit()


if __name__ == "__main__":
    harness.unittest_main()
