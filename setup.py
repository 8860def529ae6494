"""Builds the Python package kelvara for `pip install .`.

The pure-Python part is every file under python/kelvara/ (subpackages and
data included); the compiled module kelvara._kelvara is built by CMake with the
preset pip (the library's own build, the module target alone), for the
interpreter that runs this build, and copied into the package. The materials
library data/materials/ becomes the package's materials/ folder, where the
package looks for it. The version is the one project() gives in
CMakeLists.txt.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

ROOT = Path(__file__).resolve().parent
PACKAGE_ROOT = ROOT / "python"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*Kelvara\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if not match:
        raise RuntimeError("no project(Kelvara VERSION ...) in CMakeLists.txt")
    return match.group(1)


def package_data():
    """Every file under python/kelvara/ that is not Python source, subfolders included."""
    folder = PACKAGE_ROOT / "kelvara"
    return {"kelvara": sorted(
        str(path.relative_to(folder))
        for path in folder.rglob("*")
        if path.is_file() and path.suffix not in (".py", ".pyc", ".pyo") and "__pycache__" not in path.parts
    )}


class BuildPy(build_py):
    """The pure-Python part, and the materials library as the package's materials/ folder."""

    def run(self):
        super().run()
        if not self.dry_run:
            destination = Path(self.build_lib) / "kelvara" / "materials"
            if destination.exists():
                shutil.rmtree(destination)
            shutil.copytree(ROOT / "data" / "materials", destination)


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "--preset", "pip",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, "--parallel", jobs],
                       check=True)
        built = sorted((build_dir / "python" / "kelvara").glob(ext.name.split(".")[-1] + ".*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one compiled module in {build_dir}, found {built}")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)
        # The command-line tool (and kelvara serve) travels inside the
        # package as kelvara/bin/kelvara, run by the `kelvara` command
        # (kelvara._tool).
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "kelvara_cli", "--parallel", jobs], check=True)
        tool = destination.parent / "bin" / "kelvara"
        tool.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / "cli" / "kelvara", tool)
        tool.chmod(0o755)


setup(
    version=project_version(),
    packages=find_packages(str(PACKAGE_ROOT)),
    package_dir={"": "python"},
    package_data=package_data(),
    ext_modules=[CMakeExtension("kelvara._kelvara", target="_kelvara")],
    cmdclass={"build_py": BuildPy, "build_ext": CMakeBuild},
    # setuptools' own scratch folder, beside the CMake build folders.
    options={"build": {"build_base": "build-pip"}},
)
