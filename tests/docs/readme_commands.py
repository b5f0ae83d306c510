#!/usr/bin/env python3
"""The README's commands, as a newcomer pastes them into a fresh clone.

- The build-and-run command, the test command and the quick loop stand in the first 100 lines.
- The test command is the one .ci/run runs, and .ci/run runs the quick loop too.
- Every `--preset NAME` of every command the README shows names a preset of that kind in
  CMakePresets.json (configure for `cmake --preset`, build for `--build`, test for `ctest`,
  workflow for `--workflow`): a renamed preset breaks this test, not a newcomer's paste.
- The run that follows the build (`build/release/wavwrap examples/... a440.wav 8000`) is run as
  written, in a folder where `build/release/wavwrap` is the binary under test, and its output
  read back by Python's `wave`: one second of 8-bit mono at 8000 Hz.

  readme_commands.py ROOT WAVWRAP
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
import wave

ROOT = sys.argv[1] if len(sys.argv) > 1 else "."
WAVWRAP = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "dev", "wavwrap")
FIRST_LINES = 100


def shell_blocks(text):
    """(first line number, command) for each line of each ```sh block."""
    commands = []
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            inside = not inside and line.strip() == "```sh"
            continue
        if inside and line.strip():
            commands.append((number, line.strip()))
    return commands


def presets_by_kind():
    with open(os.path.join(ROOT, "CMakePresets.json")) as f:
        presets = json.load(f)
    return {kind: {p["name"] for p in presets.get(f"{kind}Presets", [])}
            for kind in ("configure", "build", "test", "workflow")}


def preset_uses(command):
    """(kind, name) of each preset a command line names."""
    uses = []
    for step in re.split(r"&&|\|\||;|\|", command):
        if "--preset" not in step:
            continue
        words = shlex.split(step.strip().strip("()"), comments=True)
        name = words[words.index("--preset") + 1]
        if words[0] == "ctest":
            kind = "test"
        elif "--workflow" in words:
            kind = "workflow"
        elif "--build" in words:
            kind = "build"
        else:
            kind = "configure"
        uses.append((kind, name))
    return uses


class ReadmeCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ROOT, "README.md")) as f:
            cls.commands = shell_blocks(f.read())
        with open(os.path.join(ROOT, ".ci", "run")) as f:
            cls.ci = f.read()

    def find(self, start):
        found = [(n, c) for n, c in self.commands if c.startswith(start)]
        self.assertTrue(found, f"no command starting {start!r} in the README")
        return found[0]

    def test_build_test_and_loop_come_first_and_ci_runs_them(self):
        build = self.find("cmake --workflow --preset release")
        test = self.find("cmake --workflow --preset dev")
        loop = self.find("cmake --preset dev &&")
        for number, command in (build, test, loop):
            self.assertLessEqual(number, FIRST_LINES, command)
        match = re.search(r"^test_command='([^']*)'", self.ci, re.M)
        self.assertIsNotNone(match, ".ci/run names no test_command")
        self.assertEqual(match.group(1), test[1])
        match = re.search(r"^quick_loop='([^']*)'", self.ci, re.M)
        self.assertIsNotNone(match, ".ci/run names no quick_loop")
        self.assertEqual(match.group(1), loop[1])
        self.assertRegex(self.ci, r'eval "\$quick_loop"')

    def test_every_preset_named_exists(self):
        presets = presets_by_kind()
        uses = [(n, c, use) for n, c in self.commands for use in preset_uses(c)]
        self.assertGreater(len(uses), 10)
        for number, command, (kind, name) in uses:
            self.assertIn(name, presets[kind], f"README line {number}: {command}")

    def test_the_run_after_the_build_works_as_written(self):
        _, build = self.find("cmake --workflow --preset release")
        run = build.split("&&", 1)[1].strip()
        self.assertTrue(run.startswith("build/release/wavwrap "), run)
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "build", "release"))
            os.symlink(os.path.abspath(WAVWRAP), os.path.join(folder, "build", "release", "wavwrap"))
            os.symlink(os.path.abspath(os.path.join(ROOT, "examples")),
                       os.path.join(folder, "examples"))
            done = subprocess.run(run, shell=True, cwd=folder, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")
            with wave.open(os.path.join(folder, "a440.wav")) as w:
                self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate(),
                                  w.getnframes()), (1, 1, 8000, 8000))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
