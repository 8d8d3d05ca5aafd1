"""Runs a test command as an ordinary user: LibreOffice does no per-user
work as root. As root the command runs as uid and gid 65534 with HOME and
TMPDIR in a temporary folder that uid owns; as anyone else it runs as that
user, with the same kind of folder. The folder SCRIVELA_SCREENSHOTS names,
when set, is made and handed to that user too."""

import os
import shutil
import subprocess
import sys
import tempfile

NOBODY = 65534


def main(command):
    folder = tempfile.mkdtemp(prefix="scrivela-user-")
    # Where the tests keep screenshots of failures; it outlives the run.
    kept = os.environ.get("SCRIVELA_SCREENSHOTS")
    if kept:
        os.makedirs(kept, exist_ok=True)
    prefix = []
    if os.getuid() == 0:
        os.chown(folder, NOBODY, NOBODY)
        if kept:
            os.chown(kept, NOBODY, NOBODY)
        prefix = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
    environment = dict(os.environ, HOME=folder, TMPDIR=folder, PYTHONDONTWRITEBYTECODE="1")
    try:
        return subprocess.call(prefix + command, env=environment)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
