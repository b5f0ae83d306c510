"""Shell completion as each shell runs it: bash's function called as bash calls it, zsh's
through an interactive zsh in a pseudo-terminal, fish's through `complete -C`. Each shell
that is not installed is skipped, and the test exits 77 (skipped) when none is.
"""

import os
import re
import shutil
import subprocess
import unittest

from common import SKIP, WAVWRAP, main, skip_missing

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
COMPLETIONS = os.path.join(ROOT, "completions")
ZSH_DRIVER = os.path.join(ROOT, "tests", "shells", "zsh_complete.zsh")


def environment():
    """A PATH on which `wavwrap` is the build under test, whose --help names the formats."""
    return dict(os.environ, PATH=os.path.dirname(os.path.abspath(WAVWRAP)) + os.pathsep +
                os.environ.get("PATH", ""))


def bash(line):
    words = line.split(" ")
    script = (f'. {COMPLETIONS}/wavwrap; COMP_WORDS=({" ".join(repr(w) for w in words)}); '
              f'COMP_CWORD={len(words) - 1}; _wavwrap; printf "%s\\n" "${{COMPREPLY[@]}}"')
    out = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True,
                         env=environment(), timeout=60)
    return [w for w in out.stdout.splitlines() if w]


def zsh(line):
    out = subprocess.run(["zsh", "-f", ZSH_DRIVER, COMPLETIONS, line], capture_output=True,
                         text=True, env=environment(), timeout=60)
    # zsh gives each match as it would insert it: with its parentheses quoted.
    return [w.replace("\\", "") for w in out.stdout.splitlines() if w]


def fish(line):
    out = subprocess.run(["fish", "--no-config", "-c",
                          f"source {COMPLETIONS}/wavwrap.fish; complete -C '{line}'"],
                         capture_output=True, text=True, env=environment(), timeout=60)
    return [w.split("\t")[0] for w in out.stdout.splitlines() if w]


SHELLS = {"bash": bash, "zsh": zsh, "fish": fish}


class Completion(unittest.TestCase):
    def each_shell(self, check):
        for name, complete in SHELLS.items():
            with self.subTest(shell=name):
                if not shutil.which(name):
                    skip_missing(name)
                check(complete)

    def test_formats_layouts_options_and_tags(self):
        cases = {
            "wavwrap -f s16": ["s16be", "s16le"],
            "wavwrap --format cf": ["cf32be", "cf32le", "cf64be", "cf64le"],
            "wavwrap -c 2 -f cs1": ["cs16be", "cs16le"],
            "wavwrap --channel-layout 5.1": ["5.1", "5.1(side)"],
            "wavwrap --channel-layout no": ["none"],
            "wavwrap --freq": ["--frequency"],
            "wavwrap -m ti": ["title="],
            "wavwrap -r 2.": ["2.048M", "2.4M"],
            "wavwrap --target": ["--target-directory"],
            "wavwrap --repair --out": ["--output"],
        }

        def check(complete):
            for line, expected in cases.items():
                self.assertEqual(sorted(complete(line)), expected, line)

        self.each_shell(check)

    def test_every_option_that_help_lists_is_completed(self):
        shown = subprocess.run([WAVWRAP, "--help"], capture_output=True, text=True).stdout
        options = set(re.findall(r"^  (?:-\w, )?(--[a-z-]+)", shown, re.MULTILINE))
        self.assertIn("--output", options)

        def check(complete):
            self.assertLessEqual(options, set(complete("wavwrap --")))

        self.each_shell(check)


if __name__ == "__main__":
    if not any(shutil.which(shell) for shell in ("zsh", "fish")):
        print("skipped: neither zsh nor fish is installed")
        raise SystemExit(SKIP)
    main()
