"""What the zip tests share: the version a build tree packs, and its archive made by
`cpack -G ZIP` into a folder."""

import os
import re
import subprocess


def pack(build, work, name):
    """(version, the archive's path): `name` is the archive's name with {version} in it."""
    config = os.path.join(build, "CPackConfig.cmake")
    with open(config) as f:
        version = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', f.read())[1]
    subprocess.run(["cpack", "-G", "ZIP", "-B", work, "--config", config], check=True,
                   capture_output=True)
    return version, os.path.join(work, name.format(version=version))
