#!/usr/bin/env python3
"""The runtime as an outside project uses it, end to end.

Installs the runtime's package from this build into a fresh prefix, builds
examples/player-notes against it (a separate CMake project), checks that the
plug-in exports its entry point only and carries the counting new/delete,
then runs it beside the licence plug-in in one kel-host: every route, the
refusal while agreements are pending, the events, the install setting, the
OpenAPI answers and the memory figures.
"""
import argparse
import json
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from kel_host_process import Failure, HostProcess, expect  # noqa: E402

NOTES = "/player-notes/v1/notes"
AGREEMENTS = "/kel-license-agreement/v1/agreements"
FAMILY = "OnJsonApiEvent_player-notes_v1_notes"


def run(command, **kwargs):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)
    if done.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed ({done.returncode}):\n"
                      + done.stdout.decode("utf-8", "replace"))
    return done.stdout.decode("utf-8", "replace")


def build_example(args, work):
    prefix = work / "prefix"
    build = work / "build"
    run([args.cmake, "--install", args.binary_dir, "--component", "Sdk", "--prefix", prefix])
    expect((prefix / "lib/cmake/KelPluginRuntime/KelPluginRuntimeConfig.cmake").is_file(),
           "the package has no KelPluginRuntimeConfig.cmake")
    configure = [args.cmake, "-S", args.example, "-B", build, "-G", "Ninja",
                 f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_BUILD_TYPE={args.build_type}"]
    if args.toolchain:
        # A cross toolchain looks for packages below its own roots only; the
        # package's folder given directly is taken as it is.
        configure += [f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}",
                      f"-DKelPluginRuntime_DIR={prefix}/lib/cmake/KelPluginRuntime"]
    run(configure)
    run([args.cmake, "--build", build])
    name = "hsp-be-player-notes" + (".dll" if args.windows else ".so")
    plugin = build / name
    expect(plugin.is_file(), f"the build made no {name}")
    return plugin


def check_exports(args, plugin):
    if args.windows:
        table = run([args.objdump, "-p", plugin])
        names = table.split("[Ordinal/Name Pointer] Table", 1)
        expect(len(names) == 2, "the DLL has no export name table")
        exports = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", names[1].split("\n\n", 1)[0], re.M)
        expect(exports == ["load_player_notes"], f"the DLL exports {exports}")
        # Only Windows' own DLLs: the C++ runtime is inside.
        imports = sorted(set(re.findall(r"DLL Name: (\S+)", table)))
        expect(not [d for d in imports if re.match(r"(?i)lib(stdc|gcc|winpthread)", d)],
               f"the DLL imports the C++ runtime: {imports}")
        return
    dynamic = run([args.nm, "-D", "--defined-only", plugin])
    exports = [line.split()[-1] for line in dynamic.splitlines() if line.strip()]
    expect(exports == ["load_player_notes"], f"the plug-in exports {exports}")
    # The counting operator new is defined inside, not taken from the C++ library.
    symbols = run([args.nm, plugin])
    expect(re.search(r"^[0-9a-f]+ t _Znw[mj]$", symbols, re.M) is not None,
           "the plug-in has no operator new of its own")
    needed = run([args.objdump, "-p", plugin])
    expect("libstdc++" not in needed, "the plug-in needs libstdc++ at run time")


class Host(HostProcess):
    """kel-host, stopped through its own quit endpoint."""

    def stop(self, client):
        # The host's own quit endpoint: the same on Linux and under Wine.
        client.call("POST", "/process-control/v1/process/quit")
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Client:
    def __init__(self, port, token):
        self.base = f"http://127.0.0.1:{port}"
        self.headers = {"Authorization": "Bearer " + token}

    def call(self, method, path, body=None):
        headers = dict(self.headers)
        data = None
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json"
        req = urllib.request.Request(self.base + path, method=method, data=data, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=60) as answer:
                text = answer.read().decode("utf-8")
                return answer.status, json.loads(text) if text else None
        except urllib.error.HTTPError as error:
            text = error.read().decode("utf-8")
            return error.code, json.loads(text) if text else None


class EventStream:
    """The host's event stream, each event kept as (name, payload)."""

    def __init__(self, client):
        req = urllib.request.Request(client.base + "/host/v1/events", headers=client.headers)
        self.answer = urllib.request.urlopen(req, timeout=120)
        self.events = []
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        expect(self.ready.wait(60), "the event stream did not start")

    def _read(self):
        name = None
        try:
            for raw in self.answer:
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                if line.startswith(":"):
                    self.ready.set()
                elif line.startswith("event: "):
                    name = line[len("event: "):]
                elif line.startswith("data: ") and name is not None:
                    self.events.append((name, json.loads(line[len("data: "):])))
                    name = None
        except Exception:  # the host went away
            pass

    def wait_for(self, count):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = [e for e in self.events if e[0] == FAMILY]
            if len(found) >= count:
                return found
            time.sleep(0.05)
        return [e for e in self.events if e[0] == FAMILY]


def memory_of(client, name):
    status, plugins = client.call("GET", "/host/v1/plugins")
    expect(status == 200, f"GET /host/v1/plugins: {status} {plugins}")
    entries = plugins if isinstance(plugins, list) else plugins.get("plugins", [])
    for entry in entries:
        if entry.get("name") == name or entry.get("shortName") == name:
            return entry["memory"]
    raise Failure(f"no plug-in {name} in {plugins}")


def expect_answer(answer, status, body, what):
    expect(answer == (status, body), f"{what}: {answer}, expected {(status, body)}")


def drive(args, plugin, work):
    state = work / "state"
    state.mkdir()
    command = [args.kel_host, "--plugin", args.licence_plugin, "--plugin", str(plugin),
               "--assets", args.assets, "--state-dir", str(state), "--listen", "127.0.0.1:0"]
    if args.launcher:
        command.insert(0, args.launcher)
    host = Host(command)
    try:
        client = Client(*host.wait_listening())
        events = EventStream(client)

        expect_answer(client.call("GET", NOTES), 200, [], "the notes of a fresh install")
        expect_answer(client.call("POST", NOTES, {"text": "first"}), 409,
                      {"httpStatus": 409,
                       "message": "Notes can be created once every licence agreement is accepted."},
                      "creating while agreements are pending")
        for agreement in ("1", "2"):
            status, body = client.call("POST", f"{AGREEMENTS}/{agreement}/accept")
            expect(status == 204, f"accept {agreement}: {status} {body}")

        before = memory_of(client, "player-notes")
        expect_answer(client.call("POST", NOTES, {"text": "first"}), 201,
                      {"id": 1, "text": "first"}, "the first note")
        expect_answer(client.call("POST", NOTES, {"text": "second"}), 201,
                      {"id": 2, "text": "second"}, "the second note")
        after = memory_of(client, "player-notes")
        expect(after["allocations"] > before["allocations"] and
               after["bytesAllocated"] > before["bytesAllocated"],
               f"creating notes did not show in the memory figures: {before} then {after}")
        expect_answer(client.call("GET", NOTES), 200,
                      [{"id": 1, "text": "first"}, {"id": 2, "text": "second"}], "the list")
        expect_answer(client.call("DELETE", NOTES + "/1"), 204, None, "deleting note 1")
        expect_answer(client.call("DELETE", NOTES + "/1"), 404,
                      {"httpStatus": 404, "message": "No note with ID 1"}, "deleting it again")
        expect_answer(client.call("DELETE", NOTES + "/one"), 400,
                      {"httpStatus": 400,
                       "message": "Value one for 'id' of type int64 is in an incorrect format"},
                      "an id that is no number")
        expect_answer(client.call("POST", NOTES, {"words": "x"}), 400,
                      {"httpStatus": 400,
                       "message": "Couldn't assign value to 'note' of type PlayerNotesNewNote "
                                  "because the input structure doesn't have required field "
                                  "'text'."},
                      "a note without its text")
        expect_answer(client.call("GET", NOTES), 200, [{"id": 2, "text": "second"}],
                      "the list after the delete")

        seen = [(e["eventType"], e["uri"], e["data"]) for _, e in events.wait_for(3)]
        expect(seen == [("Create", NOTES + "/1", {"id": 1, "text": "first"}),
                        ("Create", NOTES + "/2", {"id": 2, "text": "second"}),
                        ("Delete", NOTES + "/1", {"id": 1, "text": "first"})],
               f"the events of the changes: {seen}")

        settings = json.loads((state / "install-settings.json").read_text())
        expect(settings.get("playerNotes") ==
               {"nextId": 3, "notes": [{"id": 2, "text": "second"}]},
               f"the install setting: {settings.get('playerNotes')}")

        status, document = client.call("GET", "/host/v1/openapi.json")
        expect(status == 200, f"openapi: {status}")
        paths = document["paths"]
        post = paths[NOTES]["post"]["responses"]
        expect(post["201"]["content"]["application/json"]["schema"] ==
               {"$ref": "#/components/schemas/PlayerNotesNote"} and "200" not in post,
               f"the OpenAPI answer of POST: {post}")
        delete = paths[NOTES + "/{id}"]["delete"]
        expect("204" in delete["responses"] and "content" not in delete["responses"]["204"],
               f"the OpenAPI answer of DELETE: {delete['responses']}")
        expect(delete["parameters"][0]["schema"] == {"type": "integer", "format": "int64"},
               f"the id parameter: {delete['parameters']}")

        code = host.stop(client)
        expect(code == 0, f"kel-host ended with {code}")
        log = "\n".join(host.err)
        figures = re.search(r"stopping player-notes \(peak (\d+) bytes in use, (\d+) allocations",
                            log)
        expect(figures is not None and int(figures.group(2)) >= after["allocations"],
               "the host's stop line has no memory figures of player-notes")
    except Failure as failure:
        raise Failure(f"{failure}\n{host.log()}")
    finally:
        host.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--binary-dir", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--build-type", default="RelWithDebInfo")
    parser.add_argument("--toolchain")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--kel-host", help="without it the plug-in is only built and checked")
    parser.add_argument("--launcher")
    parser.add_argument("--licence-plugin", required=True)
    parser.add_argument("--assets", required=True)
    args = parser.parse_args()

    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        plugin = build_example(args, work)
        check_exports(args, plugin)
        if args.kel_host:
            drive(args, plugin, work)
    except Failure as failure:
        print(f"player-notes: {failure}", file=sys.stderr)
        return 1
    if args.kel_host:
        print("player-notes: built against the installed runtime, one export, every route, the "
              "refusal, the events and the memory figures as expected")
    else:
        print("player-notes: built against the installed runtime with one export (no kel-host "
              "in this build to run it in)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
