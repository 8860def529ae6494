"""The `kelvara` command of a pip installation: runs the command-line tool
built with the package (kelvara/bin/kelvara), with the package's materials
library on its search path."""

import os
import sys
from pathlib import Path


def main():
    package = Path(__file__).resolve().parent
    tool = package / "bin" / "kelvara"
    if not tool.is_file():
        sys.stderr.write(f"kelvara: error: the command-line tool is not installed with this package ({tool})\n")
        return 1
    materials = package / "materials"
    if materials.is_dir():
        searched = os.environ.get("KELVARA_MATERIALS_PATH", "")
        os.environ["KELVARA_MATERIALS_PATH"] = searched + (":" if searched else "") + str(materials)
    os.execv(str(tool), [str(tool), *sys.argv[1:]])
    return 1  # not reached


if __name__ == "__main__":
    sys.exit(main())
