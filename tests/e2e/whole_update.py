#!/usr/bin/env python3
"""One whole update as a user sees it, with the built program under a display of its own.

Velmora is installed into a folder of its own, with a build that trusts a key pair made for
the tests. An HTTPS server on 127.0.0.1 (its certificate from a CA made here, named through
SSL_CERT_FILE) offers version 0.5.0: a package made with tar and signed with minisign. The
background check offers it, the test presses Return on the offer as a user would, and then
the installation folder must hold the new tree and nothing of the old one, no temporary folder
may be left beside it, and the process must have started again as the new version (the new
package's bin/velmora notes its process id and its version).

With --other-key the package is signed with a key pair that the program does not trust: after
the consent a warning comes up, the installation stays exactly as it was, and the program keeps
running.
"""

import argparse
import base64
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


def make_package(folder, secret_key, desktop_entry):
    """The new version's tree, packed and signed: (tree, package bytes, signature text)."""
    root = os.path.join(folder, "package")
    top = os.path.join(root, "velmora-" + VERSION)
    os.makedirs(os.path.join(top, "bin"))
    os.makedirs(os.path.join(top, "share", "velmora"))
    os.makedirs(os.path.join(top, "share", "applications"))
    program = os.path.join(top, "bin", "velmora")
    with open(program, "w") as f:
        f.write(NEW_PROGRAM)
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
    args = parser.parse_args()

    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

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
        new_tree, package, signature = make_package(work, signing_key, args.desktop_entry)
        before = tree(folder)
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

        started = os.path.join(work, "started")
        errors = os.path.join(work, "app.err")
        env = dict(os.environ, SSL_CERT_FILE=ca, VELMORA_UPDATE_URL=server.url("/latest.json"),
                   VELMORA_TEST_STARTED=started)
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
            line = 'Update-Prüfung %s: Ok(Some("%s"))\n' % (server.url("/latest.json"), VERSION)
            check(line in log, "the log line is missing; the app wrote:\n" + log)
            for failure in failures:
                print("FAILED:", failure)
            return 1 if failures else 0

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
        line = 'Update-Prüfung %s: Ok(Some("%s"))\n' % (server.url("/latest.json"), VERSION)
        check(line in log, "the log line is missing; the app wrote:\n" + log)
        check(server.requests == ["/latest.json", "/velmora-%s.tar.gz" % VERSION],
              "requests: %s" % server.requests)
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
