"""Builds the Python package kelvara for `pip install .`.

The pure-Python part is every file under python/kelvara/ (subpackages and
data included); the compiled module kelvara._kelvara is built by CMake with the
preset pip (the library's own build, the module target alone), for the
interpreter that runs this build, and copied into the package (or, when the
environment variable KELVARA_PREBUILT_MODULE names a module already built for
that interpreter, that file is copied instead, with the command-line tool
KELVARA_PREBUILT_TOOL of the same build). The materials
library data/materials/ becomes the package's materials/ folder, where the
package looks for it. The version is the one project() gives in
CMakeLists.txt.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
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


def build_jobs(parallel):
    """How many compile jobs, and who said so: build_ext's -j (--parallel),
    else CMAKE_BUILD_PARALLEL_LEVEL, else a -j of MAKEFLAGS, else one per CPU."""
    if parallel:
        return int(parallel), "build_ext -j"
    level = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "").strip()
    if level.isdigit() and int(level) > 0:
        return int(level), "CMAKE_BUILD_PARALLEL_LEVEL"
    found = re.search(r"(?:^|\s)(?:-j\s*|--jobs[=\s])(\d+)", os.environ.get("MAKEFLAGS", ""))
    if found and int(found.group(1)) > 0:
        return int(found.group(1)), "MAKEFLAGS"
    return os.cpu_count() or 1, "one per CPU"


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        # A module already built by the library's own build for this
        # interpreter (the test command's pip check reuses the release
        # build's): copied as it is, nothing compiled.
        prebuilt = os.environ.get("KELVARA_PREBUILT_MODULE")
        if prebuilt:
            prebuilt = Path(prebuilt)
            if prebuilt.name != destination.name or not prebuilt.is_file():
                raise RuntimeError(f"KELVARA_PREBUILT_MODULE={prebuilt}: expected a file named {destination.name}")
            shutil.copyfile(prebuilt, destination)
            # The command-line tool of the same build goes with it.
            tool = os.environ.get("KELVARA_PREBUILT_TOOL")
            if not tool or not Path(tool).is_file():
                raise RuntimeError(f"KELVARA_PREBUILT_TOOL={tool}: the kelvara tool of the build that made "
                                   f"{prebuilt.name} is needed beside it")
            install_tool(Path(tool), destination.parent)
            return
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "--preset", "pip",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs, source = build_jobs(self.parallel)
        print(f"kelvara: building the compiled module with {jobs} compile jobs ({source})", flush=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, "--parallel", str(jobs)],
                       check=True)
        built = sorted((build_dir / "python" / "kelvara").glob(ext.name.split(".")[-1] + ".*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one compiled module in {build_dir}, found {built}")
        shutil.copyfile(built[0], destination)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "kelvara_cli", "--parallel", jobs], check=True)
        install_tool(build_dir / "cli" / "kelvara", destination.parent)


def install_tool(built, package):
    """The command-line tool (and kelvara serve) travels inside the package as
    kelvara/bin/kelvara, run by the `kelvara` command (kelvara._tool)."""
    tool = package / "bin" / "kelvara"
    tool.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(built, tool)
    tool.chmod(0o755)


def scratch_folder():
    """setuptools' and CMake's scratch folder, outside the source tree and
    removed when the build ends."""
    folder = tempfile.mkdtemp(prefix="kelvara-pip-build-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    return folder


setup(
    version=project_version(),
    packages=find_packages(str(PACKAGE_ROOT)),
    package_dir={"": "python"},
    package_data=package_data(),
    ext_modules=[CMakeExtension("kelvara._kelvara", target="_kelvara")],
    cmdclass={"build_py": BuildPy, "build_ext": CMakeBuild},
    # Scratch (setuptools' and the CMake build under it) outside the source tree.
    options={"build": {"build_base": scratch_folder()}},
)
