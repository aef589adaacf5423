"""The program installed as a desktop program: `cmake --install` into a
temporary prefix puts the program, its desktop entry, icons and AppStream
metainfo in place; the desktop's validators accept them; the entry's Exec
starts the program, whose windows carry the entry's StartupWMClass and whose
single-instance name on the session bus is the application identifier; the
install manifest removes it all again. The installed program names no path
of the build tree, finds its navigation module beside itself, and a copy of
it in another folder says once that the module is missing. Runs on a private
display and bus (tests/e2e/run-e2e.sh)."""
import configparser
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from kelo_e2e import wait_until  # noqa: E402

BUILD = os.environ["KELO_BUILD_DIR"]
IDENTIFIER = os.environ["KELO_APP_IDENTIFIER"]
VERSION = os.environ["KELO_VERSION"]


class InstalledProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kelo-install-")
        cls.prefix = os.path.join(cls.root, "prefix")
        cls.manifest = os.path.join(cls.root, "install_manifest.txt")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True, capture_output=True)
        # cmake --install writes the list of what it installed into the build folder.
        shutil.copy(os.path.join(BUILD, "install_manifest.txt"), cls.manifest)
        cls.desktop_file = os.path.join(cls.prefix, "share", "applications", f"{IDENTIFIER}.desktop")
        cls.metainfo = os.path.join(cls.prefix, "share", "metainfo", f"{IDENTIFIER}.metainfo.xml")
        entry = configparser.RawConfigParser(strict=True)
        entry.optionxform = str
        entry.read(cls.desktop_file, encoding="utf-8")
        cls.entry = entry["Desktop Entry"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_the_validators_accept_the_entry_and_the_metainfo(self):
        for command in (["desktop-file-validate", self.desktop_file],
                        ["appstreamcli", "validate", "--no-net", self.metainfo]):
            with self.subTest(command=command[0]):
                run = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_the_entry_names_the_program_its_icon_and_window_class(self):
        self.assertEqual(self.entry["Name"], "Kelo")
        self.assertEqual(self.entry["Comment"], "Kelo, your little keeper of everything")
        self.assertEqual(self.entry["Icon"], IDENTIFIER)
        self.assertEqual(self.entry["StartupWMClass"], IDENTIFIER)
        program = shlex.split(self.entry["Exec"])[0]
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK))
        for size in ("32x32", "128x128", "256x256"):
            icon = os.path.join(self.prefix, "share", "icons", "hicolor", size, "apps", f"{IDENTIFIER}.png")
            with self.subTest(size=size):
                out = subprocess.run(["identify", "-format", "%wx%h", icon], capture_output=True, text=True)
                self.assertEqual(out.stdout, size)
        with open(self.metainfo, encoding="utf-8") as f:
            metainfo = f.read()
        self.assertIn(f'<release version="{VERSION}"', metainfo)
        self.assertIn(f"<launchable type=\"desktop-id\">{IDENTIFIER}.desktop</launchable>", metainfo)

    def test_the_entry_starts_the_program(self):
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home, PATH=os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"],
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), NO_AT_BRIDGE="1")
        # The desktop runs Exec without its field codes.
        argv = [arg for arg in shlex.split(self.entry["Exec"]) if not (arg.startswith("%") and len(arg) == 2)]
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (proc.kill(), proc.wait(10), proc.stderr.close()))

        def windows():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelo$"], capture_output=True,
                                 text=True)
            return out.stdout.split()
        (window,) = wait_until(windows, 60, what="the program's window")
        wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True).stdout
        self.assertIn(f'"{IDENTIFIER}", "{IDENTIFIER}"', wm_class)
        owner = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{IDENTIFIER}"],
                               capture_output=True, text=True).stdout
        self.assertIn("boolean true", owner, "the program's single-instance name is the identifier")
        self.assertIsNone(proc.poll())

    def run_program(self, program, name):
        """Starts `program` with a home of its own until its window shows;
        gives its standard error so far."""
        home = os.path.join(self.root, name)
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   NO_AT_BRIDGE="1")
        err = tempfile.TemporaryFile()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=err)
        wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelo$"],
                                          capture_output=True, text=True).stdout.split(), 60,
                   what=f"the window of {program}")
        proc.kill()
        proc.wait(10)
        err.seek(0)
        text = err.read().decode(errors="replace")
        err.close()
        return text

    def test_the_program_names_no_path_of_the_build_tree(self):
        program = os.path.join(self.prefix, "bin", "kelo-desktop")
        text = subprocess.run(["strings", "-a", program], capture_output=True, text=True, check=True).stdout
        self.assertEqual([line for line in text.splitlines() if os.path.realpath(BUILD) in line], [])
        module = os.path.join(self.prefix, "lib", "kelo-desktop", "web-extensions", "libkelo_web_module.so")
        self.assertTrue(os.path.isfile(module), "the navigation module is installed beside the program")

    def test_the_module_is_found_beside_the_program_only(self):
        installed = self.run_program(os.path.join(self.prefix, "bin", "kelo-desktop"), "installed")
        self.assertNotIn("navigation module", installed)
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        copy = shutil.copy2(os.path.join(self.prefix, "bin", "kelo-desktop"), elsewhere)
        said = self.run_program(copy, "copied")
        self.assertEqual(said.count("web module"), 1, said)

    def test_the_install_manifest_removes_every_installed_file(self):
        with open(self.manifest) as f:
            installed = [line.strip() for line in f if line.strip()]
        self.assertTrue(all(path.startswith(self.prefix) for path in installed))
        copy = os.path.join(self.root, "copy")
        shutil.copytree(self.prefix, copy)
        for path in installed:
            os.remove(os.path.join(copy, os.path.relpath(path, self.prefix)))
        left = [os.path.join(d, n) for d, _, names in os.walk(copy) for n in names]
        self.assertEqual(left, [], "nothing is installed that the manifest does not list")


if __name__ == "__main__":
    unittest.main()
