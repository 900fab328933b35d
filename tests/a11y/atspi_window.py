#!/usr/bin/python3
"""The window as a screen reader sees it: the application runs under Xvfb with
a session bus of its own and the AT-SPI bus, and this test walks its
accessible tree tab by tab, through AT-SPI alone (the actions a screen reader
offers instead of the mouse).

Usage: atspi_window.py <tolva-miner-arm> [WindowTree | StatusAnnounced]
Exits 77 (skipped) when Xvfb, dbus-daemon or pyatspi is missing.
"""

import importlib.util
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

SKIP = 77
APP = None

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import GLib
except (ImportError, ValueError):
    GLib = None


def wait_for(what, timeout=15.0):
    """Polls `what` until it returns something true; returns that, or None."""
    end = time.monotonic() + timeout
    while True:
        if GLib is not None:
            ctx = GLib.MainContext.default()
            while ctx.pending():
                ctx.iteration(False)
        value = what()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.05)


def x_setup(number):
    """Opens display `number` the way libxcb does (the abstract socket first,
    then the file) and sends the connection setup. Returns None when the
    server accepts the client, or why it did not."""
    path = "/tmp/.X11-unix/X" + number
    errors = []
    for address in ("\0" + path, path):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(5)
        try:
            sock.connect(address)
        except OSError as e:
            errors.append("%s: %s" % (address.replace("\0", "@"), e))
            sock.close()
            continue
        try:
            sock.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
            head = b""
            while len(head) < 8:
                more = sock.recv(8 - len(head))
                if not more:
                    return "the server closed the connection during setup"
                head += more
            if head[0] == 1:
                return None
            reason = sock.recv(head[1]).decode(errors="replace") if head[0] == 0 else "more authentication asked"
            return "setup refused: %s" % reason
        except OSError as e:
            return "setup: %s" % e
        finally:
            sock.close()
    return "; ".join(errors)


class Session:
    """Xvfb, a private session bus (which starts the AT-SPI bus on demand) and
    the application, all in a temporary folder; stop() ends them all."""

    def __init__(self, app_path, prepare=None):
        """`prepare`, when given, fills the support folder before the
        application starts."""
        self.tmp = tempfile.mkdtemp(prefix="tolva-a11y-")
        self.procs = []
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "DISPLAY", "WAYLAND"))}
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            path = os.path.join(self.tmp, name.lower())
            os.makedirs(path, mode=0o700)
            env[name] = path
        env["DISPLAY"] = self.start_xvfb(env)
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        # This process talks to the same buses.
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME"):
            os.environ[name] = env[name]
        env.update(
            QT_QPA_PLATFORM="xcb",
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
            LANGUAGE="en",
            LC_ALL="C.UTF-8",
            TOLVA_SUPPORT_DIR=os.path.join(self.tmp, "support"),
            # Nothing listens there: the service is unreachable.
            TOLVA_API_BASE="http://127.0.0.1:9/api",
            TOLVA_XMRIG_URL="http://127.0.0.1:9/xmrig.tar.gz",
        )
        if prepare is not None:
            os.makedirs(env["TOLVA_SUPPORT_DIR"], mode=0o700)
            prepare(env["TOLVA_SUPPORT_DIR"])
        self.log = open(os.path.join(self.tmp, "app.log"), "w")
        # Tall enough that the Settings tab shows every control without scrolling.
        self.app = subprocess.Popen([app_path, "-qwindowgeometry", "720x1300"], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        self.procs.append(self.app)

    def start_xvfb(self, env):
        """An X server that takes a client, as ":N". It must not reset when its
        last client leaves: a reset also drops every client still connecting,
        and this test's own AT-SPI lookup opens and closes the display while
        the application connects. A server whose display takes no client
        within 10 s is replaced, twice at the most."""
        self.xvfb_log = os.path.join(self.tmp, "xvfb.log")
        why = "no display number"
        for _ in range(3):
            with open(self.xvfb_log, "ab") as log:
                xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1400x24", "-nolisten", "tcp",
                                         "-noreset"],
                                        env=env, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
            self.procs.append(xvfb)
            number = xvfb.stdout.readline().decode().strip()
            if number:
                self.display_check = lambda: x_setup(number) if xvfb.poll() is None else "Xvfb exited"
                if wait_for(lambda: self.display_check() is None, 10):
                    return ":" + number
                why = self.display_check()
            self.procs.remove(xvfb)
            xvfb.kill()
            xvfb.wait()
            xvfb.stdout.close()
        raise RuntimeError("Xvfb started three times without a display that takes a client (%s); its output:\n%s"
                           % (why, self.xvfb_output()))

    def xvfb_output(self):
        with open(self.xvfb_log, errors="replace") as f:
            return f.read()[-2000:]

    def start(self, argv, env):
        p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        self.procs.append(p)
        return p

    def app_log(self):
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return f.read()[-4000:]

    def stop(self):
        # The application first (it saves and quits on SIGTERM), then the buses
        # (the AT-SPI bus launcher and registry are in the session bus's group).
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            if p.stdout:
                p.stdout.close()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def showing(obj):
    import pyatspi

    return obj.getState().contains(pyatspi.STATE_SHOWING)


def walk(obj, only_showing=True):
    """Every descendant of `obj`, depth first (the showing ones only)."""
    for child in obj:
        if child is None or (only_showing and not showing(child)):
            continue
        yield child
        yield from walk(child, only_showing)


def has_state(obj, state):
    return obj.getState().contains(state)


CONTROL_ROLES = {"push button", "check box", "radio button", "combo box", "page tab", "text",
                 "password text", "entry", "list item"}


class AppTree(unittest.TestCase):
    """The application's window on the AT-SPI bus, with helpers to walk it."""
    session = None
    prepare = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session(APP, cls.prepare)
        import pyatspi

        cls.pyatspi = pyatspi

        def find_app():
            if cls.session.app.poll() is not None:
                return "exited"
            desktop = pyatspi.Registry.getDesktop(0)
            # The desktop's list of applications is cached and kept up to date
            # by the registry's events; one missed while this process was still
            # connecting would hide the window for good, so ask afresh.
            desktop.clear_cache()
            for app in desktop:
                try:
                    if app is not None and app.get_process_id() == cls.session.app.pid:
                        frames = [c for c in app if c is not None and c.getRoleName() == "frame"]
                        if frames:
                            return frames[0]
                except GLib.Error:
                    continue  # an application that went away meanwhile
            return None

        found = wait_for(find_app, 60)
        if found is None or found == "exited":
            status = cls.session.app.poll()
            message = ("the application did not show up on the AT-SPI bus (%s); its output:\n%s\n"
                       "The display now: %s; Xvfb's output:\n%s"
                       % ("exit status %d" % status if status is not None else "still running", cls.session.app_log(),
                          cls.session.display_check() or "takes a client", cls.session.xvfb_output()))
            cls.session.stop()
            raise RuntimeError(message)
        cls.frame = found

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    # ---- helpers -----------------------------------------------------------------

    def objects(self):
        return list(walk(self.frame))

    def named(self, role, name):
        """The showing object with `role` and `name`, waiting for it to show."""
        def look():
            for o in self.objects():
                if o.getRoleName() == role and o.name == name:
                    return o
            return None

        found = wait_for(look, 10)
        self.assertIsNotNone(found, "no showing %s named %r" % (role, name))
        return found

    def act(self, obj, action):
        a = obj.queryAction()
        names = [a.getName(i) for i in range(a.nActions)]
        self.assertIn(action, names, "%s %r offers %s" % (obj.getRoleName(), obj.name, names))
        a.doAction(names.index(action))

    def open_tab(self, name):
        tab = self.named("page tab", name)
        self.act(tab, "Press")
        self.assertTrue(wait_for(lambda: has_state(tab, self.pyatspi.STATE_SELECTED)), name + " selected")

    def texts(self):
        return [o.name for o in self.objects() if o.getRoleName() == "label"]

    def check_controls(self, table):
        """Each (role, name) of `table` shows; no control is nameless or named
        by a placeholder, a value or the platform's name."""
        for role, name in table:
            self.named(role, name)
        placeholders = {"krxABC123", "Linux", "computer", "Mac", "Password (8+ characters)"}
        for o in self.objects():
            role = o.getRoleName()
            if role not in CONTROL_ROLES or role == "list item":
                continue
            if role != "password text":
                self.assertTrue(o.name, "a %s without a name" % role)
            self.assertNotIn(o.name, placeholders, "a %s named by a placeholder" % role)


class WindowTree(AppTree):
    # ---- the tabs ----------------------------------------------------------------

    def test_1_header_and_dashboard(self):
        self.assertEqual(self.frame.name, "Tolva Miner ARM")
        tabs = self.named("page tab list", "")
        self.assertEqual([c.name for c in tabs if c.getRoleName() == "page tab"],
                         ["Dashboard", "Settings", "Account", "Log"])
        self.assertTrue(has_state(self.named("page tab", "Dashboard"), self.pyatspi.STATE_SELECTED))
        self.check_controls([
            ("label", "Tolva Miner ARM"),
            ("status bar", "Stopped"),
            ("push button", "Start"),
            ("push button", "Install XMRig"),
        ])
        texts = self.texts()
        # The card titles, the figures with their labels, the notes.
        for t in ["Speed", "now", "Estimated earnings", "per day", "-", "shown while mining", "This session",
                  "accepted results", "0", "uptime 0 min", "Computer health", "temperature state", "All time",
                  "mined on this computer", "0.0 h", "Install the miner", "Good to know"]:
            self.assertIn(t, texts)
        self.assertTrue(any(t.startswith("Monero on Kryptex Pool · ") for t in texts), texts)
        self.assertTrue(any(t.startswith("Downloads the official XMRig 6.27.0") for t in texts), texts)
        self.assertTrue(any(t.startswith("A computer earns only cents a day mining") for t in texts), texts)

    def test_2_settings(self):
        self.open_tab("Settings")
        self.check_controls([
            ("text", "Kryptex username"),
            ("text", "Worker name"),
            ("combo box", "Server"),
            ("check box", "Pause when the computer gets hot"),
            ("check box", "Pause on battery"),
            ("check box", "Pause in power saver mode"),
            ("check box", "Mine only while I'm away"),
            ("check box", "Use less memory (about 256 MB instead of 2.3 GB, but much slower)"),
            ("check box", "Allow pause/resume from my phone (website)"),
            ("check box", "Notify me when mining needs me (crashes, long heat pauses, sign-out)"),
            ("check box", "Start mining when I log in"),
            ("check box", "Start hidden at login"),
            ("push button", "Save"),
        ])
        # The placeholder is the field's description, not its name.
        self.assertEqual(self.named("text", "Kryptex username").description, "krxABC123")
        # Each percentage is a radio button named by its text, within a group
        # named by the choice's label; the chosen one is checked.
        for group, names, chosen in [("CPU use", ["25%", "50%", "75%", "100%"], "50%"),
                                     ("Max workload", ["100%", "90%", "80%", "70%", "60%", "50%"], "100%")]:
            g = self.named("panel", group)
            buttons = [c for c in g if c.getRoleName() == "radio button"]
            self.assertEqual([b.name for b in buttons], names)
            self.assertEqual([b.name for b in buttons if has_state(b, self.pyatspi.STATE_CHECKED)], [chosen])
        cpu = [c for c in self.named("panel", "CPU use") if c.name == "25%"][0]
        self.act(cpu, "Press")
        self.assertTrue(wait_for(lambda: has_state(cpu, self.pyatspi.STATE_CHECKED)))
        self.assertTrue(wait_for(lambda: any(t.startswith("Uses 1 of ") for t in self.texts()) or
                                 any(t.startswith("Uses 2 of ") for t in self.texts())), self.texts())

        # A switch: its checked state follows a toggle.
        battery = self.named("check box", "Pause on battery")
        was = has_state(battery, self.pyatspi.STATE_CHECKED)
        self.act(battery, "Toggle")
        self.assertTrue(wait_for(lambda: has_state(battery, self.pyatspi.STATE_CHECKED) != was))

        # The drop-down: its open list holds the regions as list items; one
        # picked closes the list and becomes the box's value.
        box = self.named("combo box", "Server")
        self.act(box, "Press")
        lst = self.named("list", "Server")
        items = [c.name for c in lst if c is not None and c.getRoleName() == "list item"]
        self.assertEqual(items[:3], ["Global", "Europe", "North America"])
        self.assertEqual([c.name for c in box if c is not None], ["Global"])
        europe = self.named("list item", "Europe")
        self.act(europe, "Press")
        # The box shows (and holds as its text) the chosen entry.
        self.assertTrue(wait_for(lambda: [c.name for c in box if c is not None] == ["Europe"]),
                        [c.name for c in box if c is not None])
        self.assertTrue(wait_for(lambda: not any(o.getRoleName() == "list" for o in self.objects())))
        self.assertEqual(box.name, "Server")

        # Save: the message bar shows, and tells a screen reader so with an
        # event that carries its text.
        events = []

        def heard(event):
            if event.source is not None and event.source.getRoleName() == "notification":
                events.append((event.type, event.source.name))

        kinds = ["object:property-change:accessible-name", "object:state-changed:showing"]
        self.pyatspi.Registry.registerEventListener(heard, *kinds)
        try:
            self.act(self.named("push button", "Save"), "Press")
            self.named("notification", "Saved.")
            self.assertTrue(wait_for(lambda: any(name == "Saved." for _, name in events)), events)
        finally:
            self.pyatspi.Registry.deregisterEventListener(heard, *kinds)

    def test_3_account(self):
        self.open_tab("Account")
        self.check_controls([
            ("label", "Live stats on your phone"),
            ("text", "Email"),
            ("push button", "Sign in"),
            ("push button", "Create account"),
        ])
        # Qt reports no name for a password field (so that nothing of it is
        # read out); its label is the description.
        self.assertEqual(self.named("password text", "").description, "Password (8+ characters)")

        # A failed sign-in (the service cannot be reached) is told with its reason.
        before = {o.name for o in self.objects() if o.getRoleName() == "notification"}
        self.act(self.named("push button", "Sign in"), "Press")
        told = wait_for(lambda: [o.name for o in self.objects() if o.getRoleName() == "notification"
                                 and o.name and o.name not in before], 30)
        self.assertTrue(told, "no reason after a failed sign-in")

    def test_4_install_failure_is_told(self):
        # The download address leads nowhere: the install fails, and the
        # message bar says so.
        self.open_tab("Dashboard")
        self.act(self.named("push button", "Install XMRig"), "Press")
        bar = wait_for(lambda: [o for o in self.objects() if o.getRoleName() == "notification"
                                and o.name not in ("", "Saved.") and not o.name.endswith("...")], 30)
        self.assertTrue(bar, "no message after the install")

    def test_5_log(self):
        self.open_tab("Log")
        self.check_controls([
            ("label", "Tolva Miner"),
            ("label", "XMRig output"),
            ("push button", "Open folder"),
        ])
        # The activity log's lines are readable as text, and cannot be edited.
        log = self.named("text", "Tolva Miner")
        self.assertTrue(has_state(log, self.pyatspi.STATE_READ_ONLY))
        self.assertFalse(has_state(log, self.pyatspi.STATE_EDITABLE))
        text = log.queryText()
        lines = text.getText(0, text.characterCount).splitlines()
        self.assertTrue(any("Install failed: " in line for line in lines), lines)
        self.named("text", "XMRig output")

    def test_6_status_after_start(self):
        # Start without a username: the status stays "Stopped" and the message
        # bar says why, both readable.
        self.open_tab("Dashboard")
        before = [o.name for o in self.objects() if o.getRoleName() == "notification"]
        self.act(self.named("push button", "Start"), "Press")
        bar = wait_for(lambda: [o for o in self.objects() if o.getRoleName() == "notification"
                                and o.name and [o.name] != before])
        self.assertTrue(bar, "no message after Start")
        self.named("status bar", "Stopped")


def signed_in_with_xmrig(support):
    """A stored sign-in, a username and an XMRig in the support folder: Start
    mines, or pauses when the service cannot be reached."""
    with open(os.path.join(support, "account.token"), "w") as f:
        f.write("a" * 64)
    with open(os.path.join(support, "settings.json"), "w") as f:
        f.write('{"user":"krxABC123","worker":"rig1"}')
    os.makedirs(os.path.join(support, "xmrig"))
    xmrig = os.path.join(support, "xmrig", "xmrig")
    with open(xmrig, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(xmrig, 0o755)


class StatusAnnounced(AppTree):
    """The status line is told as it changes: a pause as an alert, which a
    screen reader speaks at once, with the pause's text."""
    prepare = staticmethod(signed_in_with_xmrig)

    def test_pause_is_announced(self):
        heard = []

        def listen(event):
            if event.source is not None and event.source.getRoleName() in ("alert", "notification"):
                heard.append((event.type, event.source.getRoleName(), event.source.name))

        kinds = ["object:state-changed:showing"]
        self.pyatspi.Registry.registerEventListener(listen, *kinds)
        try:
            self.act(self.named("push button", "Start"), "Press")
            pause = "Paused: cannot reach the Tolva server - retrying"
            self.assertTrue(wait_for(lambda: ("object:state-changed:showing", "alert", pause) in heard, 30), heard)
            self.named("status bar", pause)
            # Stopped again: told politely, as a notification.
            self.act(self.named("push button", "Stop"), "Press")
            self.assertTrue(wait_for(lambda: ("object:state-changed:showing", "notification", "Stopped") in heard, 30),
                            heard)
        finally:
            self.pyatspi.Registry.deregisterEventListener(listen, *kinds)


def main():
    global APP
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    APP = sys.argv.pop(1)
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return SKIP
    if GLib is None:
        print("skipped: the AT-SPI Python bindings are not installed")
        return SKIP
    # Imported only once the session bus of the test runs.
    if importlib.util.find_spec("pyatspi") is None:
        print("skipped: python3-pyatspi is not installed")
        return SKIP
    # pyatspi's own calls of older AT-SPI functions.
    warnings.simplefilter("ignore", DeprecationWarning)
    warnings.simplefilter("ignore", ImportWarning)
    result = unittest.main(exit=False, verbosity=2, warnings="ignore").result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
