"""`cpack -G ZIP` in the Windows build tree makes wavwrap-VERSION-win64.zip
holding wavwrap.exe, the README and the licence; the .exe needs no DLL beyond
Windows' own and runs from the archive. Usage: zip_package_test.py BUILD_DIR.
"""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

from cpack_zip import pack

WINDOWS_OWN = {"kernel32.dll", "user32.dll", "shell32.dll", "advapi32.dll", "msvcrt.dll",
               "ws2_32.dll", "ntdll.dll", "ucrtbase.dll"}


def main(build):
    with tempfile.TemporaryDirectory() as work:
        version, archive = pack(build, work, "wavwrap-{version}-win64.zip")
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
            if names != ["LICENSE", "README.md", "wavwrap.exe"]:
                return f"the archive holds {names}"
            z.extractall(work)
        imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p",
                                  os.path.join(work, "wavwrap.exe")], capture_output=True,
                                 text=True, check=True).stdout
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", imports)}
        if dlls - WINDOWS_OWN:
            return f"wavwrap.exe needs {sorted(dlls - WINDOWS_OWN)}"
        version_line = subprocess.run(["wine", os.path.join(work, "wavwrap.exe"), "--version"],
                                      capture_output=True, env=dict(os.environ, WINEDEBUG="-all"))
        if version_line.stdout != f"wavwrap {version}\n".encode():
            return f"--version says {version_line.stdout!r}"
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
