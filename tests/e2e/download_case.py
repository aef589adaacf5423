"""What the download tests share: a Downloads folder the save dialog starts
in, and a look at every file the program may have written."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
from kelo_e2e import APP_ID as IDENTIFIER  # noqa: E402


class DownloadTestCase(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.downloads = os.path.join(self.home.root, "Downloads")
        os.makedirs(self.downloads)
        with open(os.path.join(self.home.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def files(self):
        """Every file of the home folder, by its path there, with its bytes: all
        but the program's website data, cache and window state, and the save
        dialog's list of recent files, which is the desktop's own."""
        skip = {os.path.join(self.home.data, IDENTIFIER), os.path.join(self.home.root, "cache"),
                os.path.join(self.home.data, "recently-used.xbel"), os.path.join(self.home.config, IDENTIFIER)}
        found = {}
        for folder, dirs, names in os.walk(self.home.root):
            dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
            for name in names:
                path = os.path.join(folder, name)
                if path in skip:
                    continue
                try:
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, self.home.root)] = f.read()
                except OSError:
                    pass
        return found

    def save_dialogs(self, app):
        return [d for d in app.request("dialogs") if d.get("kind") == "save"]
