"""`cpack -G ZIP` in the web build tree makes wavwrap-web-VERSION.zip holding the page, its
.wasm and the launcher for Node, and the licence; unpacked anywhere, the launcher runs the
command line from it. Usage: web_zip_test.py BUILD_DIR.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from cpack_zip import pack

PAGE = ["LICENSE", "app.js", "index.html", "spectrogram.js", "style.css", "wasi.js", "wavwrap-web.js", "wavwrap.mjs",
        "wavwrap.wasm", "worker.js"]


def main(build):
    with tempfile.TemporaryDirectory() as work:
        version, archive = pack(build, work, "wavwrap-web-{version}.zip")
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
            if names != PAGE:
                return f"the archive holds {names}"
            z.extractall(os.path.join(work, "page"))
        node = shutil.which("node")
        if node is None:
            print("skipped: node is missing")
            return 77
        said = subprocess.run([node, os.path.join(work, "page", "wavwrap.mjs"), "--version"],
                              capture_output=True)
        if (said.returncode, said.stdout, said.stderr) != (0, f"wavwrap {version}\n".encode(), b""):
            return f"--version from the archive: {said}"
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
