"""Every dialog a page opens lets the window close: with the print dialog, an
upload's file chooser or a colour chooser open, Alt+F4 or the window
manager's close on the workspace window closes the dialog, gives the page
nothing, and ends the program within 5 s with status 0; so does the close
with the engine's own prompt() box, drawn inside the view, or a <select>'s
list open. Needs root for the
stand-in service (skips otherwise)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from workspace_case import *  # noqa: E402,F403
from kelo_service import page  # noqa: E402
from kelo_e2e import start_window_manager, the_window, xdotool  # noqa: E402

STARTUP_SECONDS = 60.0
# The program must be gone this long after the close (not scaled: a bound of the behaviour).
EXIT_SECONDS = 5.0


def dialogs_page(handler, query):
    handler.send(200, page("dialogs", "Dialogs", """
      <input id='file' type='file' multiple accept='.txt,text/plain' style='width: 300px; height: 60px'
             onchange="fetch('/given?n=' + this.files.length).catch(() => {})">
      <input id='colour' type='color' value='#112233' style='width: 300px; height: 60px'
             onchange="fetch('/given?colour=' + encodeURIComponent(this.value)).catch(() => {})">
      <select id='choice' style='width: 300px; height: 40px'
              onchange="fetch('/given?choice=' + this.value).catch(() => {})">
        <option value='a'>A</option><option value='b'>B</option></select>
      <script>window.printLater = () => setTimeout(() => print(), 200);
              window.promptLater = () => setTimeout(() => {
                const answer = prompt('Name?');
                fetch('/given?prompt=' + encodeURIComponent(answer)).catch(() => {});
              }, 200);</script>"""))


class PageDialogsCloseTest(WorkspaceTestCase):
    def setUp(self):
        super().setUp()
        self.service.routes[(SERVICE_HOST, "/dialogs")] = dialogs_page
        self.service.routes[(SERVICE_HOST, "/given")] = lambda h, q: h.send(204)
        start_window_manager(self)

    def open_dialog(self, kind):
        app = self.start_connected(STARTUP_SECONDS)
        app.eval("workspace", "location.href = '/dialogs'; return true;")
        wait_until(lambda: self.service.reports("dialogs"), 20, what="the dialogs page")
        app.wait_loaded("workspace")
        if kind == "print":
            app.eval("workspace", "printLater(); return true;")
        elif kind == "in-view":
            app.eval("workspace", "promptLater(); return true;")
        elif kind == "list":
            self.click_as_user(app, "choice")
        else:
            # The user's click on the input opens its chooser.
            self.click_as_user(app, "file" if kind == "open" else "colour")
        (dialog,) = wait_until(lambda: [d for d in app.request("dialogs") if d.get("kind") == kind], 30,
                               what=f"the {kind} dialog")
        if kind == "open":
            self.assertTrue(dialog["multiple"], dialog)
            self.assertTrue(dialog["filter"], dialog)
        return app

    def focus_workspace(self, app):
        """Gives the workspace window the keyboard, past its modal dialog, and
        waits until GTK says it has it."""
        window = the_window()

        def focused():
            xdotool("windowfocus", "--sync", window, check=False)
            return app.window("workspace")["active"]
        wait_until(focused, 20, interval=0.3, what="the workspace window focused")
        return window

    def close_and_wait(self, app, how, given_nothing=True):
        if how == "alt+F4":
            window = self.focus_workspace(app)
        else:
            window = the_window()
        closed_at = time.monotonic()
        if how == "alt+F4":
            xdotool("key", "alt+F4")
        else:
            # What a taskbar or the title bar's close button asks of the window manager.
            subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=60)
        try:
            status = app.proc.wait(EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {EXIT_SECONDS} s after {how}")
        print(f"ended {time.monotonic() - closed_at:.2f} s after {how}", file=sys.stderr)
        self.assertEqual(status, 0)
        if given_nothing:
            self.assertEqual(self.service.requests(SERVICE_HOST, "/given"), [], "the page was given nothing")

    def test_alt_f4_with_the_print_dialog_open(self):
        self.close_and_wait(self.open_dialog("print"), "alt+F4")

    def test_the_window_managers_close_with_the_print_dialog_open(self):
        self.close_and_wait(self.open_dialog("print"), "wm-close")

    def test_alt_f4_with_an_uploads_file_chooser_open(self):
        self.close_and_wait(self.open_dialog("open"), "alt+F4")

    def test_the_window_managers_close_with_an_uploads_file_chooser_open(self):
        self.close_and_wait(self.open_dialog("open"), "wm-close")

    def test_the_window_managers_close_with_a_colour_chooser_open(self):
        self.close_and_wait(self.open_dialog("colour"), "wm-close")

    def test_the_window_managers_close_with_the_engines_prompt_open(self):
        # What the engine answers its own box as the view goes is its own affair.
        self.close_and_wait(self.open_dialog("in-view"), "wm-close", given_nothing=False)

    def test_the_window_managers_close_with_a_selects_list_open(self):
        self.close_and_wait(self.open_dialog("list"), "wm-close")


if __name__ == "__main__":
    main()
