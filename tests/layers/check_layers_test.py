#!/usr/bin/env python3
"""Runs check-layers on small trees and checks what it reports."""
import pathlib
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]

# (file, its include line, whether the checker must refuse it)
CASES = [
    ("runtime/binding/value.h", "runtime/host/plugin_base.h", True),
    ("runtime/formats/json_reader.cpp", "runtime/rest/call_result.h", True),
    ("runtime/platform/heap.cpp", "runtime/support/logger.h", True),
    ("runtime/abi/host_value.h", "runtime/platform/lock.h", True),
    ("tools/kel-host/app.cpp", "runtime/binding/value.h", True),
    ("tools/kel-host/app.cpp", "runtime/support/logger.h", True),
    ("tools/kel-host/app.cpp", "runtime/memory/allocator.h", True),
    ("runtime/host/plugin_base.h", "runtime/binding/registry.h", False),
    ("runtime/memory/allocator.cpp", "runtime/abi/memory_stats.h", False),
    ("runtime/rest/route_table.h", "runtime/rest/route_info.h", False),
    ("plugin/entry.cpp", "runtime/host/plugin_entry.h", False),
    ("tools/kel-host/app.cpp", "runtime/abi/host_interface.h", False),
    ("tools/kel-host/plugin_loader.cpp", "runtime/platform/dynamic_library.h", False),
    ("tests/runtime/binding/value_test.cpp", "runtime/host/plugin_base.h", False),
]


def run(tree):
    return subprocess.run([sys.executable, CHECKER, str(tree)], capture_output=True, text=True)


def main():
    failures = []
    for path, target, refused in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            file = pathlib.Path(tmp) / path
            file.parent.mkdir(parents=True)
            file.write_text(f'#pragma once\n#include <vector>\n#include "{target}"\n')
            result = run(tmp)
            if refused and (result.returncode != 1 or f"{path}:3:" not in result.stdout):
                failures.append(f"{path} including {target} was not refused: {result.stdout}")
            if not refused and result.returncode != 0:
                failures.append(f"{path} including {target} was refused: {result.stdout}")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
