"""Runs the real viewer under X servers of its own and drives it with real key presses.

Every server is started here on a display it picks itself (-displayfd), so tests can run side by
side and never reach the user's display. Every case runs the viewer in a fresh folder, since the
viewer reads ./image.tga and writes ./writeout.tga.
"""
import ctypes
import io
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
XORG_CONFIG = os.path.join(HERE, "xorg-dummy.conf")

VIEWER_TITLE = r"^Quillomar \(Brannovek\)$"
GAME_MODE_TITLE = r"^FREEGLUT$"  # the toolkit names its full-screen window itself
QUESTION_TITLE = r"^Start FullScreen\?$"
MONITOR = "monitor"  # for assertShows: what the monitor shows, not a window

# Keys for the start-up question: "No" has the focus first.
ANSWER_NO = ("Return",)
ANSWER_YES = ("Tab", "Return")
ANSWER_ESCAPE = ("Escape",)

STARTUP_TEXT = (r"(?:[^\n]+\n){3}"  # driver vendor, renderer, version
                + re.escape("\nTouches :\n"
                            "\ts - sauvegarder l'image sous \"writeout.tga\"\n"
                            "\tESC - Quitter\n"))
LOAD_ERROR = re.escape("erreur chargement TGA\n")
CREDITS = re.escape("\nAuteur: Brannovek\n") + r"[^\n]+\n"

# What the start-up probe reports when the window's first frame comes from the context warmed
# up while the question waited.
WARMED_UP = "warmed yes\nhanded over yes\ndouble-buffered yes\nwindow's visual yes\n"

# A sanitizer report must not pass for the status 1 of a normal quit.
SANITIZER_EXIT = 66
SANITIZER_OPTIONS = {
    "ASAN_OPTIONS": "detect_leaks=0:exitcode=%d" % SANITIZER_EXIT,  # Mesa and X leak at exit
    "UBSAN_OPTIONS": "print_stacktrace=1:exitcode=%d" % SANITIZER_EXIT,
}

# The X tools and the viewer must never reach a display that the tests did not start.
os.environ.pop("DISPLAY", None)

TIMEOUT = 20.0  # seconds; generous, for a loaded machine and a sanitized build
# The most one test method may take, tables of cases included, so that one that hangs (a viewer
# or a test blocked on a FIFO) fails in a minute rather than at the run's own timeout.
CASE_TIMEOUT = 90


def viewer_path():
    path = os.environ.get("QUILLOMAR_VIEWER", "")
    if not os.access(path, os.X_OK):
        raise RuntimeError("QUILLOMAR_VIEWER must name the built viewer (got %r)" % path)
    return path


def wait_for(probe, what, timeout=TIMEOUT):
    """Polls `probe` until it gives something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.05)


def x_env(display):
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "XAUTHORITY"):
        env.pop(name, None)
    env["DISPLAY"] = display
    env["GDK_BACKEND"] = "x11"
    env["NO_AT_BRIDGE"] = "1"  # no accessibility bus to wait for
    return env


# --- X servers ---------------------------------------------------------------------------------

def _start_server(command, log_path):
    """Starts an X server that writes its display number to a pipe; returns (process, display)."""
    read_end, write_end = os.pipe()
    log = open(log_path, "wb")
    process = subprocess.Popen(command + ["-displayfd", str(write_end)], stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT, pass_fds=(write_end,),
                               start_new_session=True)
    os.close(write_end)
    log.close()
    number = b""
    deadline = time.monotonic() + TIMEOUT
    try:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready = select.select([read_end], [], [], max(left, 0))[0] if left > 0 else []
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                stop_server(process)
                with open(log_path, errors="replace") as f:
                    tail = f.read()[-2000:]
                raise AssertionError("%s did not start:\n%s" % (command[0], tail))
            number += chunk
    finally:
        os.close(read_end)
    return process, ":" + number.decode().strip()


def start_xvfb(folder, size=(1024, 768), options=()):
    # -ac: the unprivileged viewer of the permission case must be let in too.
    return _start_server(["Xvfb", "-screen", "0", "%dx%dx24" % size, "-nolisten", "tcp", "-ac",
                          "-noreset", *options], os.path.join(folder, "xvfb.log"))


def start_xorg_dummy(folder):
    """Xorg with the dummy driver: unlike Xvfb it can switch video modes."""
    command = ["Xorg", "-config", XORG_CONFIG, "-noreset", "-nolisten", "tcp", "-ac",
               "-logfile", os.path.join(folder, "xorg.log")]
    if os.geteuid() == 0:
        command += ["-sharevts", "-novtswitch"]  # else it takes over a virtual terminal
    return _start_server(command, os.path.join(folder, "xorg.out"))


def stop_server(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def own_xvfb(case, options=()):
    """An Xvfb for one test of `case`, in a folder of its own, both gone with the test:
    (folder, display)."""
    folder = tempfile.mkdtemp(prefix="quillomar-x-")
    case.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    process, display = start_xvfb(folder, options=options)
    case.addCleanup(stop_server, process)
    return folder, display


def start_openbox(display, folder):
    """openbox on the test's own server, as on a desktop; returns once it manages the screen."""
    env = x_env(display)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        env[name] = folder  # its settings and cache stay in the test's folder
    log_path = os.path.join(folder, "openbox.log")
    with open(log_path, "wb") as log:
        process = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)

    def managing():
        check = run_tool(display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        return process.poll() is not None or b"window id" in check.stdout

    wait_for(managing, "openbox to manage the screen")
    if process.poll() is not None:
        with open(log_path, errors="replace") as f:
            raise AssertionError("openbox ended:\n" + f.read()[-2000:])
    return process


# --- Windows, keys and pixels --------------------------------------------------------------------

def run_tool(display, *command):
    return subprocess.run(command, env=x_env(display), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT)


def visible_windows(display, title_pattern):
    found = run_tool(display, "xdotool", "search", "--onlyvisible", "--name", title_pattern)
    return found.stdout.decode().split()


def wait_window(display, title_pattern):
    windows = wait_for(lambda: visible_windows(display, title_pattern),
                       "a window titled %s" % title_pattern)
    if len(windows) != 1:
        raise AssertionError("%d windows titled %s" % (len(windows), title_pattern))
    return windows[0]


def geometry(display, window):
    """(x, y, width, height) of a window ("root" for the screen), from the server."""
    which = ["-root"] if window == "root" else ["-id", window]
    shown = run_tool(display, "xwininfo", *which)
    if shown.returncode != 0:
        raise AssertionError("no window %s: %s" % (window, shown.stderr.decode(errors="replace")))
    info = shown.stdout.decode()
    fields = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):"
                             r"\s*(-?\d+)", info, re.M))
    return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                          "Width", "Height"))


def wait_size(display, window, size):
    wait_for(lambda: geometry(display, window)[2:] == tuple(size), "a window of %dx%d" % size)


def grab(display, window):
    """What the server shows in the window ("root" for the screen), as RGB."""
    which = ["-root"] if window == "root" else ["-id", window]
    xwd = subprocess.Popen(["xwd", "-silent"] + which, env=x_env(display),
                           stdout=subprocess.PIPE)
    png = subprocess.run(["convert", "xwd:-", "png:-"], stdin=xwd.stdout, capture_output=True,
                         timeout=TIMEOUT)
    xwd.stdout.close()
    xwd.wait(timeout=TIMEOUT)
    if xwd.returncode != 0 or png.returncode != 0:
        raise AssertionError("grab failed: %s" % png.stderr.decode(errors="replace"))
    return Image.open(io.BytesIO(png.stdout)).convert("RGB")


def window_icons(display, window):
    """The window's _NET_WM_ICON as {(width, height): [0xAARRGGBB, ...]}, rows top first. Read
    through Xlib: xprop cuts long properties short."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    ulong_p = ctypes.POINTER(ctypes.c_ulong)
    xlib.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ulong_p, ctypes.POINTER(ctypes.c_int), ulong_p, ulong_p,
        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError("cannot open display %s" % display)
    try:
        atom = xlib.XInternAtom(connection, b"_NET_WM_ICON", 0)
        kind, format_, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), \
            ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        xlib.XGetWindowProperty(connection, int(window), atom, 0, 1 << 24, 0, 0,
                                ctypes.byref(kind), ctypes.byref(format_), ctypes.byref(count),
                                ctypes.byref(after), ctypes.byref(data))
        values = [data[i] & 0xFFFFFFFF for i in range(count.value)] if format_.value == 32 else []
        if data:
            xlib.XFree(data)
    finally:
        xlib.XCloseDisplay(connection)
    icons = {}
    while len(values) >= 2:
        width, height = values[:2]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def frame_extents(display, window):
    """(left, right, top, bottom) of the frame the window manager put round the window."""
    shown = run_tool(display, "xprop", "-id", window, "_NET_FRAME_EXTENTS").stdout.decode()
    values = tuple(int(v) for v in re.findall(r"\d+", shown.partition("=")[2]))
    if len(values) != 4:
        raise AssertionError("no frame extents: %r" % shown)
    return values


def press(display, window, *keys):
    """Real key presses (XTEST), which both the toolkit and GTK take."""
    focus = run_tool(display, "xdotool", "windowfocus", "--sync", window)
    sent = run_tool(display, "xdotool", "key", "--delay", "30", *keys)
    if focus.returncode != 0 or sent.returncode != 0:
        raise AssertionError("xdotool failed: %s%s" % (focus.stderr.decode(), sent.stderr.decode()))


def answer_question(display, keys, dialog=None):
    dialog = dialog or wait_window(display, QUESTION_TITLE)
    press(display, dialog, *keys)
    wait_for(lambda: not visible_windows(display, QUESTION_TITLE), "the question to close")


class _ModeLine(ctypes.Structure):
    """XF86VidModeModeLine of <X11/extensions/xf86vmode.h>."""
    _fields_ = [(name, ctypes.c_ushort) for name in (
        "hdisplay", "hsyncstart", "hsyncend", "htotal", "hskew", "vdisplay", "vsyncstart",
        "vsyncend", "vtotal")] + [("flags", ctypes.c_uint), ("privsize", ctypes.c_int),
                                  ("private", ctypes.c_void_p)]


def monitor_view(display):
    """(x, y, width, height) of the screen that the monitor shows: the current video mode's size
    at the mode's viewport, as the XFree86 video mode extension tells."""
    xlib = ctypes.CDLL("libX11.so.6")
    vidmode = ctypes.CDLL("libXxf86vm.so.1")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    int_p = ctypes.POINTER(ctypes.c_int)
    vidmode.XF86VidModeGetViewPort.argtypes = [ctypes.c_void_p, ctypes.c_int, int_p, int_p]
    vidmode.XF86VidModeGetModeLine.argtypes = [ctypes.c_void_p, ctypes.c_int, int_p,
                                               ctypes.POINTER(_ModeLine)]
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError("cannot open display %s" % display)
    try:
        screen = xlib.XDefaultScreen(connection)
        x, y, clock, line = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), _ModeLine()
        if not (vidmode.XF86VidModeGetViewPort(connection, screen, ctypes.byref(x),
                                               ctypes.byref(y))
                and vidmode.XF86VidModeGetModeLine(connection, screen, ctypes.byref(clock),
                                                   ctypes.byref(line))):
            raise AssertionError("%s tells no video mode viewport" % display)
        if line.private:
            xlib.XFree(line.private)
        return x.value, y.value, line.hdisplay, line.vdisplay
    finally:
        xlib.XCloseDisplay(connection)


class _ModeInfo(ctypes.Structure):
    """XF86VidModeModeInfo of <X11/extensions/xf86vmode.h>."""
    _fields_ = [("dotclock", ctypes.c_uint)] + _ModeLine._fields_


def set_monitor_view(display, x, y, width, height):
    """Switches the video mode to the one of `width` x `height` and puts its viewport at (x, y),
    as another client (or a user panning on a real monitor) would."""
    xlib = ctypes.CDLL("libX11.so.6")
    vidmode = ctypes.CDLL("libXxf86vm.so.1")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    modes_p = ctypes.POINTER(ctypes.POINTER(_ModeInfo))
    vidmode.XF86VidModeGetAllModeLines.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                                   ctypes.POINTER(ctypes.c_int),
                                                   ctypes.POINTER(modes_p)]
    vidmode.XF86VidModeSwitchToMode.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                                ctypes.POINTER(_ModeInfo)]
    vidmode.XF86VidModeSetViewPort.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_int]
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError("cannot open display %s" % display)
    try:
        screen = xlib.XDefaultScreen(connection)
        count, modes = ctypes.c_int(), modes_p()
        if not vidmode.XF86VidModeGetAllModeLines(connection, screen, ctypes.byref(count),
                                                  ctypes.byref(modes)):
            raise AssertionError("%s lists no video modes" % display)
        try:
            wanted = [modes[i] for i in range(count.value)
                      if (modes[i].contents.hdisplay, modes[i].contents.vdisplay) ==
                      (width, height)]
            if not wanted:
                raise AssertionError("%s has no %dx%d mode" % (display, width, height))
            vidmode.XF86VidModeSwitchToMode(connection, screen, wanted[0])
            vidmode.XF86VidModeSetViewPort(connection, screen, x, y)
            xlib.XSync(connection, 0)
        finally:
            xlib.XFree(modes)
    finally:
        xlib.XCloseDisplay(connection)


def grab_monitor(display):
    """What the monitor shows: the screen's pixels in the video mode's view."""
    x, y, width, height = monitor_view(display)
    return grab(display, "root").crop((x, y, x + width, y + height))


def video_mode(display):
    """The current XF86VidMode mode line; xrandr neither sees nor keeps such a switch."""
    shown = run_tool(display, "xvidtune", "-show")
    if shown.returncode != 0:
        raise AssertionError("xvidtune failed: %s" % shown.stderr.decode())
    return shown.stdout.decode().split()[0].strip('"')


# --- Pictures ----------------------------------------------------------------------------------

def pixels_of(image):
    return list(image.convert("RGB").getdata())


def picture(width, height, colour):
    """An RGB image from colour(x, y), y counted from the top."""
    image = Image.new("RGB", (width, height))
    image.putdata([colour(x, y) for y in range(height) for x in range(width)])
    return image


def describe_difference(shown, expected):
    if shown.size != expected.size:
        return "size %s, expected %s" % (shown.size, expected.size)
    a, b = pixels_of(shown), pixels_of(expected)
    wrong = [i for i in range(len(a)) if a[i] != b[i]]
    if not wrong:
        return ""
    i = wrong[0]
    return "%d pixels differ; first at (%d, %d): %s, expected %s" % (
        len(wrong), i % shown.size[0], i // shown.size[0], a[i], b[i])


def tga_file(width, height, depth, value, image_type=2, top_first=False, image_id=b""):
    """The bytes of an uncompressed TGA file. value(x, y) gives a pixel as the file holds it:
    a grey byte (8), a 16-bit word (16), (r, g, b) (24) or (r, g, b, a) (32); y from the top."""
    descriptor = (0x20 if top_first else 0) | (8 if depth == 32 else 0)
    header = struct.pack("<BBBHHBHHHHBB", len(image_id), 0, image_type, 0, 0, 0, 0, 0, width,
                         height, depth, descriptor)
    rows = range(height) if top_first else range(height - 1, -1, -1)
    data = bytearray()
    for y in rows:
        for x in range(width):
            v = value(x, y)
            if depth == 8:
                data.append(v)
            elif depth == 16:
                data += struct.pack("<H", v)
            elif depth == 24:
                data += bytes((v[2], v[1], v[0]))
            else:
                data += bytes((v[2], v[1], v[0], v[3]))
    return header + image_id + bytes(data)


def shown_colour(depth, v, image_type=2):
    """What the window shows for a file pixel: grey, 5-bit channels widened, alpha dropped. A
    16-bit grey file (type 3) holds a grey byte, then an alpha byte: the word's low byte is grey."""
    if depth == 8:
        return (v, v, v)
    if depth == 16 and image_type == 3:
        return (v & 255,) * 3
    if depth == 16:
        return ((v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3)
    return tuple(v[:3])


# A pattern per depth in which a flip, a mirror, a shear or swapped channels all show.
def pattern(depth):
    if depth == 8:
        return lambda x, y: (x * 5 + y * 17 + 3) & 255
    if depth == 16:
        # Bit 15 is set on every third pixel: it must change nothing.
        return lambda x, y: ((x + y) % 3 == 0) << 15 | (x & 31) << 10 | (y & 31) << 5 | (
            (x + 2 * y + 7) & 31)
    if depth == 24:
        return lambda x, y: ((x * 7) & 255, (y * 11) & 255, (x * 3 + y * 5 + 40) & 255)
    return lambda x, y: ((x * 7) & 255, (y * 11) & 255, (x * 3 + y * 5 + 40) & 255,
                         (x * y) & 255)


def expected_picture(width, height, depth, image_type=2):
    value = pattern(depth)
    return picture(width, height, lambda x, y: shown_colour(depth, value(x, y), image_type))


def write_pattern(path, width, height, depth, **options):
    with open(path, "wb") as f:
        f.write(tga_file(width, height, depth, pattern(depth), **options))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def black(width, height):
    return Image.new("RGB", (width, height))


# --- The viewer ----------------------------------------------------------------------------------

class _CaseTimedOut(AssertionError):
    pass


def _case_timed_out(signum, frame):
    raise _CaseTimedOut("the test took more than %d s" % CASE_TIMEOUT)


class TimedCase(unittest.TestCase):
    """A test case whose every method fails after CASE_TIMEOUT seconds, wherever it waits."""

    def setUp(self):
        signal.signal(signal.SIGALRM, _case_timed_out)
        signal.alarm(CASE_TIMEOUT)
        self.addCleanup(signal.alarm, 0)


class ViewerCase(TimedCase):
    """One X server per test class; a folder and a viewer of its own for every test."""

    server = "xvfb"
    screen_size = (1024, 768)  # of Xvfb; Xorg's comes from its configuration
    window_manager = False  # True: openbox manages the server's windows

    @classmethod
    def setUpClass(cls):
        cls.server_folder = tempfile.mkdtemp(prefix="quillomar-x-")
        cls.wm_process = None
        if cls.server == "xorg":
            cls.x_process, cls.display = start_xorg_dummy(cls.server_folder)
        else:
            cls.x_process, cls.display = start_xvfb(cls.server_folder, cls.screen_size)
        if cls.window_manager:
            try:
                cls.wm_process = start_openbox(cls.display, cls.server_folder)
            except BaseException:
                cls.tearDownClass()
                raise

    @classmethod
    def tearDownClass(cls):
        if cls.wm_process is not None:
            stop_server(cls.wm_process)
        stop_server(cls.x_process)
        shutil.rmtree(cls.server_folder, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.viewer = None
        self.root = None
        self.fresh_folder()
        self.addCleanup(self.stop_viewer)

    def fresh_folder(self):
        """A new folder for the viewer (and its console files), for each case of a table."""
        self.stop_viewer()
        self.root = tempfile.mkdtemp(prefix="quillomar-case-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.work)

    # Setting the scene.

    def image_path(self):
        return os.path.join(self.work, "image.tga")

    def write_image(self, data):
        with open(self.image_path(), "wb") as f:
            f.write(data)

    def capture_path(self):
        return os.path.join(self.work, "writeout.tga")

    # Running the viewer.

    def start_viewer(self, as_nobody=False, arguments=(), env_changes=None, preexec=None):
        """`env_changes`: variables to set, or to unset where None; `preexec` runs in the child
        just before it starts the viewer, with its console files in place."""
        self.stop_viewer()
        command = [viewer_path()]
        env = x_env(self.display)
        env.update(SANITIZER_OPTIONS)
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if as_nobody:
            # Root ignores file modes: the permission cases run the viewer as nobody, from a
            # copy it can reach whatever the build folder's modes.
            home = os.path.join(self.root, "home")
            os.mkdir(home)
            os.chown(home, 65534, 65534)
            os.chmod(self.root, 0o755)
            copy = os.path.join(self.root, "quillomar")
            shutil.copy2(command[0], copy)
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy]
            env["HOME"] = home
            env["XDG_CACHE_HOME"] = home
        command += list(arguments)
        self.stdout_path = os.path.join(self.root, "stdout")
        self.stderr_path = os.path.join(self.root, "stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.viewer = subprocess.Popen(command, cwd=self.work, env=env,
                                           stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                           preexec_fn=preexec)

    def launch(self, answer=ANSWER_NO, title=VIEWER_TITLE, **options):
        """Starts the viewer, answers its question, and returns its window once shown."""
        self.start_viewer(**options)
        answer_question(self.display, answer, self.wait_viewer_window(QUESTION_TITLE))
        return self.wait_viewer_window(title)

    def wait_viewer_window(self, title_pattern):
        """The viewer's window titled `title_pattern` once shown; fails at once, with what the
        viewer said, if the viewer ends first."""
        windows = wait_for(lambda: self.viewer.poll() is not None
                           or visible_windows(self.display, title_pattern),
                           "a window titled %s or the viewer's end" % title_pattern)
        self.assertRunning()
        if len(windows) != 1:
            raise AssertionError("%d windows titled %s" % (len(windows), title_pattern))
        return windows[0]

    def probed(self, **settings):
        """The environment that preloads the start-up probe (tests/support/startup_probe.cpp)
        with `settings`."""
        probe = os.environ.get("QUILLOMAR_STARTUP_PROBE", "")
        if not os.access(probe, os.R_OK):
            self.skipTest("QUILLOMAR_STARTUP_PROBE names no start-up probe")
        settings["LD_PRELOAD"] = probe
        return settings

    def launch_probed(self, answer, title, **settings):
        """launch with the probe, which reports on the window's context; returns the window and
        the report's path."""
        path = os.path.join(self.root, "probe")
        settings["QUILLOMAR_PROBE_REPORT"] = path
        return self.launch(answer, title, env_changes=self.probed(**settings)), path

    def probe_report(self, path):
        wait_for(lambda: read_bytes(path), "the start-up probe's report")
        return read_bytes(path).decode()

    def stop_viewer(self):
        if self.viewer is not None and self.viewer.poll() is None:
            self.viewer.kill()
            self.viewer.wait()

    def wait_exit(self):
        try:
            return self.viewer.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the viewer did not end")

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    # Checks.

    def assertRunning(self):
        self.assertIsNone(self.viewer.poll(), "the viewer ended:\n" + self.stderr())

    def assertStdout(self, pattern):
        wait_for(lambda: re.fullmatch(pattern, self.stdout()) or self.viewer.poll() is not None,
                 "console text matching %r" % pattern)
        self.assertRegex(self.stdout(), r"\A" + pattern + r"\Z")

    def assertShows(self, window, expected, at=(0, 0), timeout=10):
        """The window (MONITOR: what the monitor shows) shows `expected` with its top-left corner
        at `at`, black elsewhere."""
        if window == MONITOR:
            width, height = monitor_view(self.display)[2:]
        else:
            width, height = geometry(self.display, window)[2:]
        scene = black(width, height)
        scene.paste(expected, at)
        last = [None]

        def matches():
            if window == MONITOR:
                last[0] = grab_monitor(self.display)
            else:
                last[0] = grab(self.display, window)
            return not describe_difference(last[0], scene)

        try:
            wait_for(matches, "the window to show the picture", timeout)
        except AssertionError:
            self.fail("window: " + describe_difference(last[0], scene))
        return last[0]

    def assertOnScreen(self, window, expected, timeout=10):
        """The part of the window that lies on the screen shows the same part of `expected`,
        which is the whole window's picture: xwd cannot read a window that runs off the screen."""
        x, y, width, height = geometry(self.display, window)
        screen_width, screen_height = geometry(self.display, "root")[2:]
        box = (max(x, 0), max(y, 0), min(x + width, screen_width), min(y + height, screen_height))
        part = expected.crop((box[0] - x, box[1] - y, box[2] - x, box[3] - y))
        last = [None]

        def matches():
            last[0] = grab(self.display, "root").crop(box)
            return not describe_difference(last[0], part)

        try:
            wait_for(matches, "the screen to show the window's picture", timeout)
        except AssertionError:
            self.fail("screen: " + describe_difference(last[0], part))

    def capture(self, window, keys=("s",)):
        """Presses the save key and waits for a new writeout.tga; returns it decoded."""
        path = self.capture_path()
        before = read_bytes(path)
        press(self.display, window, *keys)
        wait_for(lambda: read_bytes(path) not in (None, before), "a new writeout.tga")
        with Image.open(path) as saved:
            saved.load()
            return saved.convert("RGB")

    def quit_viewer(self, window, startup=STARTUP_TEXT):
        """Escape: the credits after the start-up text, status 1 and no sanitizer report."""
        press(self.display, window, "Escape")
        status = self.wait_exit()
        self.assertNotRegex(self.stderr(), r"Sanitizer|runtime error")
        self.assertEqual(status, 1, self.stderr())
        self.assertRegex(self.stdout(), r"\A" + startup + CREDITS + r"\Z")

    def work_files(self):
        return sorted(os.listdir(self.work))


def unittest_main():
    unittest.main(verbosity=2)
