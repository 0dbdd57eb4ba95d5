#!/usr/bin/env python3
"""Turns the C++ examples of docs/plugin-guide.md into one source file.

Every ```cpp block, in the guide's order, goes into namespace guide (with
the runtime's names in scope), each behind a #line directive that points a
compiler message at the guide's own line; #include lines are lifted to the
top. The blocks together are one plug-in, built by tests/guide/CMakeLists.txt
like any other, so an example that no longer compiles or links fails the
build.

Usage: extract_examples.py GUIDE OUTPUT
"""
import pathlib
import sys


def main():
    guide, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    includes, body = [], []
    block = None
    count = 0
    for number, line in enumerate(guide.read_text(encoding="utf-8").splitlines(), 1):
        stripped = line.strip()
        if block is None:
            if stripped == "```cpp":
                block = []
                count += 1
                body.append(f'#line {number + 1} "{guide.as_posix()}"')
            continue
        if stripped == "```":
            body.extend(block)
            block = None
            continue
        if stripped.startswith("#include"):
            if stripped not in includes:
                includes.append(stripped)
            block.append("")  # keeps the line numbers
        else:
            block.append(line)
    if block is not None:
        sys.exit(f"{guide}: a ```cpp block is not closed")
    if count == 0:
        sys.exit(f"{guide}: no ```cpp examples")
    text = ["// Generated from the guide by tests/guide/extract_examples.py; edit the guide."]
    text += sorted(includes, key=lambda i: (not i.startswith("#include <"), i))
    text += ["", "namespace guide {", "using namespace Zarn::Runtime;", "namespace Platform = Zarn::Platform;", ""]
    text += body
    text += ["", "}  // namespace guide", ""]
    new = "\n".join(text)
    if not output.exists() or output.read_text(encoding="utf-8") != new:
        output.write_text(new, encoding="utf-8")


if __name__ == "__main__":
    main()
