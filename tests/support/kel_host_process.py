"""What the Python tests that run kel-host as a program share: a failure
type, a check, and the running host with its output read as it comes."""
import re
import subprocess
import threading
import time

# Wine starts slowly on a busy machine.
START_SECONDS = 120


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class HostProcess:
    """A running kel-host, its output read as it comes."""

    def __init__(self, command, cwd=None):
        self.process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.out = []
        self.err = []
        self.threads = [threading.Thread(target=self._read, args=(stream, lines), daemon=True)
                        for stream, lines in ((self.process.stdout, self.out),
                                              (self.process.stderr, self.err))]
        for t in self.threads:
            t.start()

    @staticmethod
    def _read(stream, lines):
        for raw in iter(stream.readline, b""):
            lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def wait_listening(self):
        """The port and token the host printed; the caller adds log() to a failure."""
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            text = "\n".join(self.out)
            port = re.search(r"listening on http://127\.0\.0\.1:(\d+)", text)
            token = re.search(r"/\?token=([0-9a-f]+)", text)
            if port and token:
                return int(port.group(1)), token.group(1)
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise Failure("kel-host did not start")

    def log(self):
        return "\n".join(["stdout:"] + self.out + ["stderr:"] + self.err)

    def wait(self, seconds):
        """The exit code, or None when the host is still running after `seconds`."""
        try:
            code = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None
        for t in self.threads:
            t.join(5)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
