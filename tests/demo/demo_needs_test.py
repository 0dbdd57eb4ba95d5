#!/usr/bin/env python3
"""What `make demo` would install and build, read from make's plan and the
dependency script's dry run: the host and the plug-in for Linux only."""
import os
import subprocess
import sys
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.getcwd()


def run(*args, env=None):
    return subprocess.run(args, cwd=ROOT, capture_output=True, text=True, check=True,
                          env=env).stdout


class DemoNeeds(unittest.TestCase):
    def test_make_plans_no_windows_step_and_no_tests(self):
        plan = run("make", "-n", "demo")
        self.assertIn("scripts/install-deps demo", plan)
        self.assertIn("--preset demo", plan)
        for step in ("install-windows-deps", "win32", "--preset native"):
            self.assertNotIn(step, plan)

    def test_demo_packages_leave_out_what_only_the_tests_use(self):
        env = dict(os.environ, KEL_DEPS_DRY_RUN="1")
        demo = set(run("bash", "scripts/install-deps", "demo", env=env).split(":", 2)[2].split())
        full = set(run("bash", "scripts/install-deps", env=env).split(":", 2)[2].split())
        self.assertIn("libasio-dev", demo)
        self.assertTrue(demo <= full, demo - full)
        for package in ("wine", "g++-mingw-w64-i686-posix", "googletest", "chromium",
                        "libcpp-httplib-dev", "g++-multilib"):
            self.assertIn(package, full)
            self.assertNotIn(package, demo)

    def test_the_demo_preset_builds_no_tests(self):
        import json
        with open(os.path.join(ROOT, "CMakePresets.json")) as f:
            presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
        self.assertEqual(presets["demo"]["cacheVariables"]["KEL_BUILD_TESTS"], "OFF")


if __name__ == "__main__":
    unittest.main()
