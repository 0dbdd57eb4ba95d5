#!/usr/bin/env python3
"""scripts/new-plugin as its user runs it: the skeleton, made outside the tree,
configures against the runtime installed from this build, builds, and passes
its own test; a name that is no short name is refused."""
import argparse
import pathlib
import shutil
import subprocess
import sys


def run(command, **kwargs):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)
    text = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        raise SystemExit(f"new-plugin test: {' '.join(map(str, command))} failed "
                         f"({done.returncode}):\n{text}")
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--binary-dir", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    prefix, skeleton, build = work / "prefix", work / "trail-notes", work / "build"
    run([args.cmake, "--install", args.binary_dir, "--component", "Sdk", "--prefix", prefix])

    for bad in ("Trail_Notes", "9lives", "trail--notes", "trail-"):
        refused = subprocess.run(["bash", args.script, bad, work / "refused"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if refused.returncode != 2 or b"is not a short name" not in refused.stderr:
            raise SystemExit(f"new-plugin test: the name {bad} was not refused: "
                             f"{refused.returncode} {refused.stderr!r}")
        if (work / "refused").exists():
            raise SystemExit(f"new-plugin test: the refused name {bad} left a folder")

    run(["bash", args.script, "trail-notes", skeleton])
    run([args.cmake, "-S", skeleton, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}"])
    run([args.cmake, "--build", build])
    if not (build / "hsp-be-trail-notes.so").is_file():
        raise SystemExit("new-plugin test: the skeleton made no hsp-be-trail-notes.so")
    report = run([args.ctest, "--test-dir", build, "--output-on-failure"])
    if "100% tests passed, 0 tests failed out of 1" not in report:
        raise SystemExit(f"new-plugin test: the skeleton's test did not pass:\n{report}")

    again = subprocess.run(["bash", args.script, "trail-notes", skeleton],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if again.returncode == 0:
        raise SystemExit("new-plugin test: a second run wrote over the skeleton")
    print("new-plugin: the skeleton builds against the installed runtime and passes its test")


if __name__ == "__main__":
    main()
