"""One LibreOffice for a test module, reached through a pipe: headless, or
shown on a given X display.

The office refuses per-user work as root, so a module that uses it runs as
an ordinary user (see run_as_user.py), with HOME, TMPDIR and the profile in
a temporary folder of that user. An extension package given is added to
that profile with unopkg before the office starts.
"""

import os
import shutil
import subprocess
import tempfile
import time
import uuid

import uno
from com.sun.star.beans import PropertyValue

SOFFICE = "/usr/lib/libreoffice/program/soffice.bin"
UNOPKG = "/usr/lib/libreoffice/program/unopkg"
START_WAIT = 120
STOP_WAIT = 30
RESTART = 81


def value(name, content):
    prop = PropertyValue()
    prop.Name = name
    prop.Value = content
    return prop


class Office:
    def __init__(self, extension=None, identifier=None, environment=None, display=None):
        """`environment` adds to the office's environment; with `display`
        the office shows its windows there instead of running headless.
        unopkg waits for a running office of its profile, so the listing of
        the extension `identifier` is taken before the office starts."""
        self.folder = tempfile.mkdtemp(prefix="scrivela-office-")
        self.profile = uno.systemPathToFileUrl(os.path.join(self.folder, "profile"))
        self.environment = dict(os.environ, HOME=self.folder, TMPDIR=self.folder, **(environment or {}))
        # The office's Python must find the extension's modules in the
        # installed package, not in the tests' source folders.
        self.environment.pop("PYTHONPATH", None)
        if display is not None:
            self.environment.update(DISPLAY=display, SAL_USE_VCLPLUGIN="gen")
        pipe = "scrivela_" + uuid.uuid4().hex
        shown = [] if display is not None else ["--headless", "--invisible"]
        self.command = [SOFFICE] + shown + [
            "--norestore", "--nologo", "--nodefault", "-env:UserInstallation=" + self.profile,
            "--accept=pipe,name=" + pipe + ";urp;"]
        self.process = None
        if extension is not None:
            try:
                self.unopkg("add", "--force", "--suppress-license", extension, check=True)
                if identifier is not None:
                    self.listing = self.unopkg("list", identifier)
            except BaseException:
                shutil.rmtree(self.folder, ignore_errors=True)
                raise
        self.process = self._start()
        try:
            self.context = self._connect(pipe)
            self.desktop = self.create("com.sun.star.frame.Desktop")
        except BaseException:
            self.stop()
            raise

    def unopkg(self, *arguments, check=False):
        """Runs unopkg on this office's profile; its exit status and output."""
        done = subprocess.run([UNOPKG] + list(arguments) + ["-env:UserInstallation=" + self.profile],
                              env=self.environment, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=START_WAIT)
        if check and done.returncode != 0:
            raise RuntimeError("unopkg %s failed (%d): %s%s" % (arguments[0], done.returncode, done.stderr,
                                                               done.stdout))
        return done

    def _start(self):
        return subprocess.Popen(self.command, env=self.environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _connect(self, pipe):
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + START_WAIT
        while True:
            try:
                return resolver.resolve("uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext")
            except Exception:
                if self.process.poll() == RESTART:
                    # A new profile is made on the first start, which then
                    # asks to be started again.
                    self.process = self._start()
                elif self.process.poll() is not None:
                    raise RuntimeError("LibreOffice ended with status %d before it took connections"
                                       % self.process.returncode)
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def create(self, service):
        return self.context.ServiceManager.createInstanceWithContext(service, self.context)

    def new_document(self):
        return self.desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0,
                                                 (value("Hidden", True),))

    def version(self):
        """The office's version as numbers, (7, 4, 7, 2) say."""
        provider = self.create("com.sun.star.configuration.ConfigurationProvider")
        access = provider.createInstanceWithArguments(
            "com.sun.star.configuration.ConfigurationAccess",
            (value("nodepath", "/org.openoffice.Setup/Product"),))
        text = access.getByName("ooSetupVersionAboutBox")
        return tuple(int(part) for part in text.split(".") if part.isdigit())

    def stop(self):
        """Ends the office, by its pid when it does not go by itself."""
        if self.process is not None:
            try:
                self.desktop.terminate()
            except Exception:
                pass
            try:
                self.process.wait(STOP_WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
