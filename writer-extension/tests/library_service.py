"""The real citation service on a temporary library, for the extension's
tests: the serve_library tool, started on a port the system chooses and
ended by its pid."""

import os
import shutil
import subprocess
import tempfile

TOOL = os.environ.get("SCRIVELA_SERVE_LIBRARY", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


class LibraryService:
    def __init__(self, bibtex="library.bib"):
        self.folder = tempfile.mkdtemp(prefix="scrivela-library-")
        # The library's device ids go under this folder, not the user's own.
        environment = dict(os.environ, HOME=self.folder, XDG_STATE_HOME=os.path.join(self.folder, "state"),
                           XDG_DATA_HOME=os.path.join(self.folder, "data"))
        command = [TOOL, os.path.join(self.folder, "library")]
        if bibtex:
            command.append(os.path.join(FIXTURES, bibtex))
        self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError("the library service did not start (status %s)" % self.process.returncode)
        self.port = int(line)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)
