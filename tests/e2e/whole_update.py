#!/usr/bin/env python3
"""One whole update as a user sees it, with the built program under a display of its own.

Velmora is installed into a folder of its own, with a build that trusts a key pair made for
the tests. An HTTPS server on 127.0.0.1 (its certificate from a CA made here, named through
SSL_CERT_FILE) offers version 0.5.0: a package made with tar and signed with minisign. The
background check offers it, the test presses Return on the offer as a user would, and then
the installation folder must hold the new tree and nothing of the old one, no temporary folder
may be left beside it, and the process must have started again as the new version (the new
package's bin/velmora notes its process id and its version). Before the start, working folders
as killed installations leave them lie beside the installation, and one that a running
installation holds: the start removes the others and leaves that one.

With --other-key the package is signed with a key pair that the program does not trust: after
the consent a warning comes up, the installation stays exactly as it was, and the program keeps
running.

With --broken-restart the new version's program cannot be started (its interpreter does not
exist): the update is installed, the restart fails, and the program tells the user in a note
of its own, then ends with status 1 once the note is answered.

With --into-local Velmora is installed as a new user would on a fresh account: into ~/.local
while it is still empty. The install step gives that folder no marker now; the test puts in the
marker and the record as an earlier install step did, then other programs put their files
there (a keyring, a pip --user package, a tool in ~/.local/bin, the Trash). The offered update
is accepted, and refused: the warning names the folder and says that it holds other files too,
every planted file is byte for byte as it was, and nothing was installed.

The message dialogs' texts are read through a GTK module (--dialog-recorder) that the program
loads from GTK_MODULES.
"""

import argparse
import base64
import fcntl
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

VERSION = "0.5.0"

# The new version's program: it notes who started it and which tree it belongs to.
NEW_PROGRAM = """#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
printf '%s %s\\n' "$$" "$(cat "$here/share/velmora/version")" >"$VELMORA_TEST_STARTED"
"""


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def make_certificates(folder):
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "srv.key", "srv.csr", "srv.pem"))
    ext = os.path.join(folder, "srv.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Velmora Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


# A program that cannot be started: execv fails on its missing interpreter.
BROKEN_PROGRAM = "#!/nonexistent/velmora-interpreter\n"


def make_package(folder, secret_key, desktop_entry, program_text=NEW_PROGRAM):
    """The new version's tree, packed and signed: (tree, package bytes, signature text)."""
    root = os.path.join(folder, "package")
    top = os.path.join(root, "velmora-" + VERSION)
    os.makedirs(os.path.join(top, "bin"))
    os.makedirs(os.path.join(top, "share", "velmora"))
    os.makedirs(os.path.join(top, "share", "applications"))
    program = os.path.join(top, "bin", "velmora")
    with open(program, "w") as f:
        f.write(program_text)
    os.chmod(program, 0o755)
    with open(os.path.join(top, "share", "velmora", "version"), "w") as f:
        f.write(VERSION)
    with open(os.path.join(top, "share", "velmora", "installation-marker"), "w") as f:
        f.write("This folder is an installation of Velmora Desktop.\n")
    shutil.copy(desktop_entry, os.path.join(top, "share", "applications"))
    archive = os.path.join(folder, "velmora-%s.tar.gz" % VERSION)
    run("tar", "-C", root, "-czf", archive, "velmora-" + VERSION)
    run("minisign", "-S", "-s", secret_key, "-m", archive, "-t", "timestamp:1765000000\tversion:" + VERSION)
    with open(archive, "rb") as f:
        data = f.read()
    with open(archive + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    return top, data, signature


class Server:
    def __init__(self, cert, key, routes):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                body = routes.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.port, path)


def serve_update(cert, key, package, signature):
    """An HTTPS server on 127.0.0.1 whose /latest.json offers the signed package."""
    routes = {"/velmora-%s.tar.gz" % VERSION: package}
    server = Server(cert, key, routes)
    manifest = {
        "version": "v" + VERSION,
        "notes": "Neu",
        "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {
            "linux-x86_64-app": {"url": server.url("/velmora-%s.tar.gz" % VERSION), "signature": signature},
        },
    }
    routes["/latest.json"] = json.dumps(manifest).encode()
    return server


def end_run(app, work):
    """Ends the program if it still runs and removes the test's folder."""
    if app is not None and app.poll() is None:
        app.kill()
        app.wait()
    shutil.rmtree(work, ignore_errors=True)


def offer_logged(log, server):
    """Whether the program's standard error holds the check's line for the offer."""
    return 'Update-Prüfung %s: Ok(Some("%s"))\n' % (server.url("/latest.json"), VERSION) in log


class Checks:
    """The expectations of one run that failed, said at its end."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        if not ok:
            self.failures.append(what)

    def status(self):
        for failure in self.failures:
            print("FAILED:", failure)
        return 1 if self.failures else 0


def tree(folder):
    """Every entry below the folder: relative path -> (kind, mode, bytes)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder)
            if os.path.isdir(path):
                out[rel] = ("dir", None, None)
            else:
                with open(path, "rb") as f:
                    out[rel] = ("file", os.stat(path).st_mode & 0o777, f.read())
    return out


# The first line of the token that the updater writes into each working folder it makes; the
# lines "folder <name>", "inode <number>" and "installation <name>" follow.
TOKEN_HEADING = ("Velmora's updater made this folder while it replaced an installation, and removes it with all "
                 "it holds.")


def write_token(folder, installation):
    """Marks `folder` as the updater marks a working folder that it made for `installation`."""
    with open(os.path.join(folder, ".velmora-updater-made"), "w") as f:
        f.write("%s\nfolder %s\ninode %d\ninstallation %s\n" % (
            TOKEN_HEADING, os.path.basename(folder), os.stat(folder).st_ino, os.path.basename(installation)))


def record_of(folder):
    """The record an installation writes: every path below the folder, the record itself and its
    folders included, sorted, one a line."""
    paths = {"share", "share/velmora", "share/velmora/installed-files"}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            paths.add(os.path.relpath(os.path.join(dirpath, name), folder))
    return "".join(p + "\n" for p in sorted(paths, key=lambda p: p.encode()))


GERMAN_REFUSAL = ("Das Update ging nicht: Der Ordner \u201e%s\u201c enth\u00e4lt auch andere Dateien als die von "
                  "Velmora, deshalb wurde nichts ersetzt. Installiere Velmora in einen eigenen Ordner, damit es sich "
                  "selbst aktualisieren kann.")


def dialogs_shown(path):
    """(title, text, secondary text) of every message dialog the program showed so far."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]


# Files that other programs put into ~/.local once it exists: relative path -> (mode, bytes).
OTHER_PROGRAMS_FILES = {
    "share/keyrings/login.keyring": (0o600, bytes(range(256)) * 4),
    "share/keyrings/default": (0o644, b"login"),
    "lib/python3.11/site-packages/rich_tool/__init__.py": (0o644, b"VERSION = '1.0'\n"),
    "lib/python3.11/site-packages/rich_tool-1.0.dist-info/METADATA": (0o644, b"Name: rich-tool\nVersion: 1.0\n"),
    "bin/rich-tool": (0o755, b"#!/usr/bin/python3\nimport rich_tool\n"),
    "share/Trash/files/Notiz.txt": (0o644, "Einkaufsliste: \u00c4pfel\n".encode()),
    "share/Trash/info/Notiz.txt.trashinfo": (0o644, b"[Trash Info]\nPath=/home/anna/Notiz.txt\n"),
}


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--app", required=True, help="the program built with the test key")
    parser.add_argument("--key", required=True, help="the test key's secret half")
    parser.add_argument("--desktop-entry", required=True)
    parser.add_argument("--other-key", action="store_true", help="sign with a key the program does not trust")
    parser.add_argument("--broken-restart", action="store_true", help="offer a program that cannot be started")
    parser.add_argument("--into-local", action="store_true", help="install into ~/.local of a fresh account")
    parser.add_argument("--dialog-recorder", required=True, help="the GTK module that notes message dialogs")
    args = parser.parse_args()
    if args.into_local:
        return into_local(args)

    check = Checks()
    work = tempfile.mkdtemp(prefix="velmora-update-e2e-")
    app = None
    try:
        # The installation: the installed layout, with the program that trusts the test key.
        parent = os.path.join(work, "opt")
        folder = os.path.join(parent, "velmora")
        run("cmake", "--install", args.build, "--prefix", folder)
        shutil.copy2(args.app, os.path.join(folder, "bin", "velmora"))
        if not os.path.isfile(os.path.join(folder, "share", "velmora", "installation-marker")):
            print("the installation has no marker")
            return 1

        ca, cert, key = make_certificates(work)
        signing_key = args.key
        if args.other_key:
            signing_key = os.path.join(work, "other.key")
            run("minisign", "-G", "-W", "-p", os.path.join(work, "other.pub"), "-s", signing_key)
        new_tree, package, signature = make_package(work, signing_key, args.desktop_entry,
                                                    BROKEN_PROGRAM if args.broken_restart else NEW_PROGRAM)
        # The package brings no record; the installed tree must hold the one that names it.
        with open(os.path.join(new_tree, "share", "velmora", "installed-files"), "w") as f:
            f.write(record_of(new_tree))
        before = tree(folder)
        server = serve_update(cert, key, package, signature)

        # What installations killed on the way left beside the folder, a working folder that a
        # running installation of another copy holds, and the user's own backup of that shape:
        # the start removes the first two only.
        for leftover in (".velmora-update-Kill01/tree/bin/velmora", ".velmora-previous-Kill02/current_app/bin/velmora",
                         ".velmora-update-Held03/tree/bin/velmora", ".velmora-previous-backup/bin/velmora"):
            os.makedirs(os.path.dirname(os.path.join(parent, leftover)))
            with open(os.path.join(parent, leftover), "w") as f:
                f.write("left over\n")
        for made in (".velmora-update-Kill01", ".velmora-previous-Kill02", ".velmora-update-Held03"):
            write_token(os.path.join(parent, made), folder)
        held = os.open(os.path.join(parent, ".velmora-update-Held03"), os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)

        started = os.path.join(work, "started")
        errors = os.path.join(work, "app.err")
        env = dict(os.environ, SSL_CERT_FILE=ca, VELMORA_UPDATE_URL=server.url("/latest.json"),
                   VELMORA_TEST_STARTED=started, GTK_MODULES=args.dialog_recorder,
                   VELMORA_TEST_DIALOGS=os.path.join(work, "dialogs"))
        with open(errors, "wb") as err:
            app = subprocess.Popen([os.path.join(folder, "bin", "velmora")], env=env, stderr=err,
                                   stdout=subprocess.DEVNULL, cwd=work)

        # The background check offers the update about five seconds after the start.
        try:
            found = run("xdotool", "search", "--sync", "--name", "^Neue Version von Velmora$", timeout=90)
        except subprocess.TimeoutExpired:
            found = None
        if found is None:
            print("the offer never came up; the app wrote:")
            print(open(errors, encoding="utf-8", errors="replace").read())
            return 1
        window = found.stdout.split()[0].decode()
        check(os.path.isfile(os.path.join(folder, "share", "velmora", "installation-marker")) and
              not os.path.exists(started), "the folder changed before the answer")
        check(sorted(os.listdir(parent)) == [".velmora-previous-backup", ".velmora-update-Held03", "velmora"],
              "beside the installation after the start: %s" % sorted(os.listdir(parent)))
        shutil.rmtree(os.path.join(parent, ".velmora-previous-backup"))
        os.close(held)
        shutil.rmtree(os.path.join(parent, ".velmora-update-Held03"))
        run("xdotool", "windowfocus", "--sync", window, "key", "Return")

        if args.other_key:
            # The warning is a second visible window titled "Velmora", beside "main".
            def visible_velmora_windows():
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"],
                                       capture_output=True)
                return found.stdout.split()
            check(wait_for(lambda: len(visible_velmora_windows()) >= 2, 90), "no warning came up")
            check(app.poll() is None, "the program ended")
            check(tree(folder) == before, "the installation changed")
            check(not os.path.exists(started), "a new version started")
            check(os.listdir(parent) == ["velmora"], "left beside the installation: %s" % os.listdir(parent))
            log = open(errors, encoding="utf-8", errors="replace").read()
            check(offer_logged(log, server), "the log line is missing; the app wrote:\n" + log)
            return check.status()

        if args.broken_restart:
            def log():
                return open(errors, encoding="utf-8", errors="replace").read()

            def visible_velmora_windows():
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmora$"],
                                       capture_output=True)
                return found.stdout.split()
            check(wait_for(lambda: "restart failed: " in log() or app.poll() is not None, 90),
                  "the restart never failed; the app wrote:\n" + log())
            # The loop has ended; what is shown now is the note, and the program waits for it.
            check(wait_for(lambda: app.poll() is not None or len(visible_velmora_windows()) > 0, 90),
                  "no note came up")
            check(app.poll() is None, "the program ended with %r without a note" % app.poll())

            def answer():
                for window in visible_velmora_windows():
                    subprocess.run(["xdotool", "windowfocus", "--sync", window.decode(), "key", "Return"],
                                   capture_output=True)
                return app.poll() is not None
            check(wait_for(answer, 90), "the program did not end after the note was answered")
            check(app.poll() == 1, "the program ended with %r, expected 1" % app.poll())
            check(not os.path.exists(started), "a new version started")
            want, have = tree(new_tree), tree(folder)
            check(want == have, "the folder does not hold the new version")
            check(os.listdir(parent) == ["velmora"], "left beside the installation: %s" % os.listdir(parent))
            return check.status()

        check(wait_for(lambda: os.path.exists(started) and os.path.getsize(started) > 0, 90),
              "the new version did not start")
        try:
            status = app.wait(timeout=90)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, "the restarted program ended with %r" % status)
        if os.path.exists(started):
            with open(started) as f:
                note = f.read().split()
            # Started again in the same process: the restart replaced the program in place.
            check(note == [str(app.pid), VERSION], "the new version noted %r, expected %r" % (note, [str(app.pid), VERSION]))

        # The installation folder is the package's tree, exactly, and nothing else is left.
        want, have = tree(new_tree), tree(folder)
        check(set(have) == set(want), "the folder holds %s, the package %s" % (sorted(have), sorted(want)))
        for rel in set(want) & set(have):
            check(want[rel] == have[rel], "%s differs from the package" % rel)
        check(os.listdir(parent) == ["velmora"], "left beside the installation: %s" % os.listdir(parent))

        log = open(errors, encoding="utf-8", errors="replace").read()
        check(offer_logged(log, server), "the log line is missing; the app wrote:\n" + log)
        check(server.requests == ["/latest.json", "/velmora-%s.tar.gz" % VERSION],
              "requests: %s" % server.requests)
    finally:
        end_run(app, work)

    return check.status()


def into_local(args):
    """Installed into ~/.local of a fresh account: an update never takes other programs' files."""
    check = Checks()
    work = tempfile.mkdtemp(prefix="velmora-update-local-")
    app = None
    try:
        # A fresh account: nothing in its home folder, the XDG folders at their defaults in it.
        home = os.path.join(work, "home")
        os.makedirs(home)
        local = os.path.join(home, ".local")
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                            "VELMORA_CONFIG_DIR")}
        env["HOME"] = home
        installed = subprocess.run(["cmake", "--install", args.build, "--prefix", local], env=env,
                                   capture_output=True, text=True)
        if installed.returncode != 0:
            print(installed.stdout + installed.stderr)
            return 1
        marker = os.path.join(local, "share", "velmora", "installation-marker")
        check(not os.path.exists(marker), "the install step gave ~/.local a marker")
        check("a folder of the whole system or the user's" in " ".join(installed.stderr.split()),
              "the install step did not warn:\n" + installed.stderr)
        # As an earlier install step left it while ~/.local was empty: the marker and the record
        # went in, and the updater alone must keep the other programs' files safe.
        shutil.copy2(args.app, os.path.join(local, "bin", "velmora"))
        os.makedirs(os.path.dirname(marker), exist_ok=True)
        with open(marker, "w") as f:
            f.write("This folder is an installation of Velmora Desktop (app.velmora.desktop).\n")
        with open(os.path.join(local, "share", "velmora", "installed-files"), "w") as f:
            f.write(record_of(local))
        installation = tree(local)

        # Then other programs put their files there, as they do.
        for rel, (mode, data) in OTHER_PROGRAMS_FILES.items():
            path = os.path.join(local, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)

        ca, cert, key = make_certificates(work)
        new_tree, package, signature = make_package(work, args.key, args.desktop_entry)
        server = serve_update(cert, key, package, signature)

        errors = os.path.join(work, "app.err")
        dialogs = os.path.join(work, "dialogs")
        started = os.path.join(work, "started")
        env.update(SSL_CERT_FILE=ca, VELMORA_UPDATE_URL=server.url("/latest.json"), VELMORA_TEST_STARTED=started,
                   GTK_MODULES=args.dialog_recorder, VELMORA_TEST_DIALOGS=dialogs)
        with open(errors, "wb") as err:
            app = subprocess.Popen([os.path.join(local, "bin", "velmora")], env=env, stderr=err,
                                   stdout=subprocess.DEVNULL, cwd=work)

        def log():
            return open(errors, encoding="utf-8", errors="replace").read()

        # The background check offers the update; the user accepts it.
        try:
            found = run("xdotool", "search", "--sync", "--name", "^Neue Version von Velmora$", timeout=90)
        except subprocess.TimeoutExpired:
            print("the offer never came up; the app wrote:\n" + log())
            return 1
        run("xdotool", "windowfocus", "--sync", found.stdout.split()[0].decode(), "key", "Return")

        # Refused, and said so in German, naming the folder.
        refusal = ("Velmora", "Velmora", GERMAN_REFUSAL % os.path.realpath(local))
        check(wait_for(lambda: refusal in dialogs_shown(dialogs) or app.poll() is not None, 90),
              "the refusal was not shown; dialogs shown: %r; the app wrote:\n%s" % (dialogs_shown(dialogs), log()))
        check(app.poll() is None, "the program ended")
        check(not os.path.exists(started), "a new version started")

        # Every other program's file is as it was, byte for byte, and so is the installation.
        for rel, (mode, data) in OTHER_PROGRAMS_FILES.items():
            path = os.path.join(local, rel)
            if not os.path.isfile(path):
                check(False, "%s is gone" % rel)
                continue
            with open(path, "rb") as f:
                check(f.read() == data, "%s changed" % rel)
            check(os.stat(path).st_mode & 0o777 == mode, "%s has another mode" % rel)
        now = tree(local)
        for rel, entry in installation.items():
            check(now.get(rel) == entry, "the installation's %s changed" % rel)
        check(not any(name.startswith(".velmora") for name in os.listdir(home)),
              "left beside ~/.local: %s" % sorted(os.listdir(home)))
        check(server.requests == ["/latest.json"], "requests: %s" % server.requests)
        check(offer_logged(log(), server), "the log line is missing; the app wrote:\n" + log())
    finally:
        end_run(app, work)

    return check.status()


if __name__ == "__main__":
    sys.exit(main())
