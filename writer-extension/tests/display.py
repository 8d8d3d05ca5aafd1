"""A private X display for the tests that show the office's windows: Xvfb,
started by the test and stopped by its pid, driven with xdotool.

There is no window manager, so a window is focused with "windowfocus
--sync" before keys are sent to whatever has the focus: "windowactivate"
needs a window manager, and X ignores events that "key --window" sends.
"""

import os
import struct
import subprocess
import time
import zlib

WAIT = 30
STOP_WAIT = 10


class Display:
    def __init__(self):
        read, write = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        finally:
            os.close(write)
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            self.stop()
            raise RuntimeError("Xvfb gave no display number")
        self.name = ":" + number

    def run(self, *command):
        done = subprocess.run(list(command), env=dict(os.environ, DISPLAY=self.name), capture_output=True,
                              text=True, timeout=WAIT)
        return done.stdout

    def xdotool(self, *arguments):
        return self.run("xdotool", *arguments)

    def window(self, title, wait=WAIT):
        """The X window whose whole name is `title`, once it shows."""
        deadline = time.monotonic() + wait
        while True:
            found = self.xdotool("search", "--onlyvisible", "--name", "^" + title + "$").split()
            if found:
                return found[-1]
            if time.monotonic() > deadline:
                raise AssertionError("no window named %r showed within %d seconds" % (title, wait))
            time.sleep(0.2)

    def mapped(self, window):
        """Whether the window is there and shown. A search by name can miss
        a window while others come and go, so this asks for the one id."""
        done = subprocess.run(["xwininfo", "-id", window], env=dict(os.environ, DISPLAY=self.name),
                              capture_output=True, text=True, timeout=WAIT)
        return done.returncode == 0 and "Map State: IsViewable" in done.stdout

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def refocus(self, window):
        """Focuses the window afresh: X sends no focus event when the focus
        is asked for the window that has it, so it goes to the root first."""
        root = self.xdotool("search", "--maxdepth", "0", "--name", "").split()
        if root:
            self.xdotool("windowfocus", "--sync", root[0])
        self.focus(window)

    def keys(self, window, *keys):
        self.focus(window)
        self.xdotool("key", "--delay", "80", *keys)

    def type(self, window, text):
        self.focus(window)
        self.xdotool("type", "--delay", "80", text)

    def screenshot(self, path):
        """The whole screen as a PNG file."""
        done = subprocess.run(["xwd", "-root", "-silent"], env=dict(os.environ, DISPLAY=self.name),
                              capture_output=True, timeout=WAIT)
        with open(path, "wb") as png:
            png.write(_png_from_xwd(done.stdout))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(STOP_WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def _png_from_xwd(dump):
    """A PNG of an xwd dump of a 24-bit screen (32 bits a pixel, ZPixmap)."""
    header = struct.unpack(">25I", dump[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, line_bytes, colours = header[7], header[11], header[12], header[19]
    if bits_per_pixel != 32:
        raise ValueError("only 32-bit screens are written as PNG")
    start = header_size + colours * 12
    rows = []
    for y in range(height):
        line = dump[start + y * line_bytes:start + y * line_bytes + width * 4]
        if byte_order == 0:
            # Least significant byte first: blue, green, red, unused.
            line = bytes(b for pixel in zip(line[2::4], line[1::4], line[0::4]) for b in pixel)
        else:
            line = bytes(b for pixel in zip(line[1::4], line[2::4], line[3::4]) for b in pixel)
        rows.append(b"\0" + line)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
