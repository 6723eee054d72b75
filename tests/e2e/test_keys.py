"""Keys: "s" and "S" save the window as writeout.tga, Escape quits, every other key does nothing."""
import os
import stat

import harness
from harness import STARTUP_TEXT, LOAD_ERROR


class SavesAndQuits(harness.ViewerCase):
    def show(self, width=45, height=31, depth=24):
        harness.write_pattern(self.image_path(), width, height, depth)
        window = self.launch()
        harness.wait_size(self.display, window, (width, height))
        return window, harness.expected_picture(width, height, depth)

    def test_s_and_S_save_the_window_exactly(self):
        for key in ("s", "S"):
            with self.subTest(key):
                self.fresh_folder()
                window, picture = self.show()
                shown = self.assertShows(window, picture)
                saved = self.capture(window, (key,))
                self.assertFalse(harness.describe_difference(saved, shown), "capture vs window")
                self.assertFalse(harness.describe_difference(saved, picture), "capture vs image")
                self.assertEqual(os.path.getsize(self.capture_path()), 18 + 45 * 31 * 3)
                self.assertEqual(self.work_files(), ["image.tga", "writeout.tga"])
                self.assertStdout(STARTUP_TEXT)  # a save prints nothing
                self.quit_viewer(window)

    def test_second_save_replaces_the_first(self):
        window, picture = self.show()
        self.capture(window)
        with open(self.capture_path(), "wb") as f:
            f.write(b"not the second capture")
        saved = self.capture(window)
        self.assertFalse(harness.describe_difference(saved, picture))
        self.assertEqual(self.work_files(), ["image.tga", "writeout.tga"])  # no temporary left
        self.quit_viewer(window)

    def test_other_keys_change_nothing(self):
        # Control codes among them: ctrl+s is 19, ctrl+c is 3, Tab 9, Return 13, Delete 127.
        keys = ["a", "q", "x", "space", "Return", "Tab", "BackSpace", "Delete", "ctrl+s",
                "ctrl+S", "ctrl+c", "F1", "Up", "Home"]
        window, picture = self.show()
        # One connection, so the resize reaches the viewer after every key: once the picture is
        # centred in the new size, the keys have all been handled.
        harness.run_tool(self.display, "xdotool", "windowfocus", "--sync", window, "key",
                         "--delay", "30", *keys, "windowsize", window, "70", "50")
        harness.wait_size(self.display, window, (70, 50))
        self.assertShows(window, picture, at=(13, 9))
        self.assertRunning()
        self.assertEqual(self.work_files(), ["image.tga"])
        self.quit_viewer(window)  # and nothing was printed on the way

    def test_escape_prints_the_credits_and_ends_with_status_1(self):
        window, _ = self.show()
        self.assertStdout(STARTUP_TEXT)
        self.quit_viewer(window)  # checks the text, the status and the sanitizers
        self.assertEqual(self.work_files(), ["image.tga"])

    def test_without_image_a_save_is_350_square_and_black(self):
        window = self.launch()
        saved = self.capture(window)
        self.assertEqual(os.path.getsize(self.capture_path()), 18 + 350 * 350 * 3)
        self.assertFalse(harness.describe_difference(saved, harness.black(350, 350)))
        self.quit_viewer(window, STARTUP_TEXT + LOAD_ERROR)

    def test_save_in_a_folder_it_cannot_write(self):
        earlier = harness.tga_file(2, 1, 24, lambda x, y: (1, 2, 3))
        for name, files in [("empty folder", {}), ("earlier capture", {"writeout.tga": earlier})]:
            with self.subTest(name):
                self.fresh_folder()
                harness.write_pattern(self.image_path(), 45, 31, 24)
                for file_name, data in files.items():
                    with open(os.path.join(self.work, file_name), "wb") as f:
                        f.write(data)
                os.chmod(self.work, 0o555)  # the viewer runs as nobody: the modes hold
                window = self.launch(as_nobody=True)
                harness.wait_size(self.display, window, (45, 31))
                harness.press(self.display, window, "s", "S")
                # Escape comes after both saves: the viewer ran on, having written nothing.
                self.quit_viewer(window)
                self.assertEqual(self.work_files(), sorted(["image.tga"] + list(files)))
                for file_name, data in files.items():
                    with open(os.path.join(self.work, file_name), "rb") as f:
                        self.assertEqual(f.read(), data)

    def test_a_save_through_a_link_replaces_the_file_it_leads_to(self):
        window, picture = self.show()
        pictures = os.path.join(self.root, "pictures")
        os.mkdir(pictures)
        kept = os.path.join(pictures, "kept.tga")
        with open(kept, "wb") as f:
            f.write(b"an earlier capture")
        os.symlink(kept, self.capture_path())
        saved = self.capture(window)
        self.assertFalse(harness.describe_difference(saved, picture))
        self.assertEqual(os.readlink(self.capture_path()), kept)  # the link stays
        self.assertEqual(os.listdir(pictures), ["kept.tga"])  # no temporary left
        self.assertEqual(self.work_files(), ["image.tga", "writeout.tga"])
        self.quit_viewer(window)

    def test_another_users_link_in_a_shared_folder_is_not_followed(self):
        # A folder shared the way /tmp is: sticky, and everyone may write it. A link there of
        # neither the viewer's user (root) nor the folder's owner could send the save anywhere.
        if os.geteuid() != 0:
            self.skipTest("needs root, for a link of another user")
        os.chmod(self.work, 0o1777)
        victim = os.path.join(self.root, "victim")
        with open(victim, "wb") as f:
            f.write(b"not the viewer's to overwrite")
        os.symlink(victim, self.capture_path())
        os.lchown(self.capture_path(), 65534, 65534)
        window, picture = self.show()
        self.assertShows(window, picture)
        harness.press(self.display, window, "s")
        self.quit_viewer(window)  # Escape, after "s", was handled: the viewer ran on
        self.assertEqual(self.stderr(), "quillomar: writeout.tga: Permission denied\n")
        self.assertEqual(harness.read_bytes(victim), b"not the viewer's to overwrite")
        self.assertTrue(os.path.islink(self.capture_path()))

    def test_save_to_a_fifo_without_reader(self):
        # Opening it would wait for a reader for ever; the save fails at once and says nothing.
        os.mkfifo(self.capture_path())
        window, picture = self.show()
        self.assertShows(window, picture)
        harness.press(self.display, window, "s")
        self.quit_viewer(window)  # Escape, after "s", was handled: the viewer ran on
        self.assertEqual(self.work_files(), ["image.tga", "writeout.tga"])
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.capture_path()).st_mode))


if __name__ == "__main__":
    harness.unittest_main()
