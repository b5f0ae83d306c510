"""Runs the Python module's tests with pytest, for CTest: exit 77 (skipped) where pytest,
NumPy or a test's own need is missing, so that a skip never shows as a pass; under CI
(CI set and not false) a skip fails instead, as the install step it points to is missing.

Usage: run.py TEST_FILE... (with PYTHONPATH naming the built module's folder).
"""

import os
import sys

UNDER_CI = os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def main():
    try:
        import pytest
    except ImportError:
        print("skipped: pytest (python3-pytest) is not installed")
        return 1 if UNDER_CI else 77

    class Skips:
        count = 0

        def pytest_runtest_logreport(self, report):
            if report.skipped:
                Skips.count += 1

    status = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]],
                         plugins=[Skips()])
    if status != 0:
        return int(status)
    if Skips.count:
        print(f"{Skips.count} skipped" + (": a skip fails under CI" if UNDER_CI else ""))
        return 1 if UNDER_CI else 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
