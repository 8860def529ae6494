"""Kelvara installed as users install it, checked from outside the build tree.

    check_install.py prefix --build-dir B ...  cmake --install into a temporary
        prefix; the files in their places, the tool and the Python package run
        from there, and a consumer program built out of tree once with
        find_package(Kelvara) and once with pkg-config
    check_install.py pip ...                   pip install of the source tree
        into a virtual environment (--system-site-packages, no network); the
        package imported from another folder gives the build tree's numbers
        and finds the materials library installed with it. With
        --prebuilt-module (the test command's way) setup.py installs the
        build tree's compiled module instead of compiling its own, and the
        preset it would build with is only configured
    check_install.py deb ...                   the Debian package built by cpack
        (preset deb): its fields and files, and the tool, the library and the
        Python module run from a copy extracted with dpkg-deb -x, the
        materials library found there

Each check works in a fresh folder (--work) and exits non-zero on the first
failure. Standard library only.
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

# What the installed Python package computes, printed exactly: the same call
# must give the same bits from the build tree's package.
PYTHON_PROBE = """
import os, sys, numpy as np, kelvara
print(kelvara.__version__)
print(os.path.realpath(kelvara.__file__))
print(os.path.realpath(kelvara._kelvara.__file__))
r = kelvara.rta("vacuum | silica 0.1 | silicon 725 | vacuum", np.array([0.5, 1.0, 5.0, 12.0]),
                temperature=[[300.0], [1000.0]], angle=30.0)
print(" ".join(float(v).hex() for part in r for v in np.ravel(part)))
"""


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def run(command, both=False, **kwargs):
    """Runs a command, echoing it; returns its standard output (with both,
    its standard output and standard error)."""
    print("+", " ".join(str(c) for c in command), flush=True)
    kwargs.setdefault("check", False)
    done = subprocess.run([str(c) for c in command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kwargs)
    if done.returncode != 0:
        sys.stdout.write(done.stdout)
        sys.stderr.write(done.stderr)
        raise CheckFailed(f"exit status {done.returncode}: {' '.join(str(c) for c in command)}")
    return (done.stdout, done.stderr) if both else done.stdout


def fresh(folder):
    folder = Path(folder)
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    return folder


def clean_environment(**extra):
    """The caller's environment without anything that would find the build tree."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "KELVARA_LIBRARY")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update({k: str(v) for k, v in extra.items()})
    return env


def python_probe(python, cwd, **env):
    lines = run([python, "-c", PYTHON_PROBE], cwd=cwd, env=clean_environment(**env)).splitlines()
    check(len(lines) == 4, f"unexpected output of the Python probe: {lines}")
    return {"version": lines[0], "package": Path(lines[1]), "module": Path(lines[2]), "numbers": lines[3]}


def build_tree_numbers(args):
    """The numbers of PYTHON_PROBE from the build tree's package."""
    return python_probe(args.python, args.work, PYTHONPATH=args.build_python)["numbers"]


def check_python_install(args, python, site, **env):
    """The package imported from a neutral folder comes from `site` and matches the build tree."""
    probe = python_probe(python, args.work, **env)
    check(probe["version"] == args.version, f"kelvara.__version__ is {probe['version']}, expected {args.version}")
    for what in ("package", "module"):
        check(Path(site).resolve() in probe[what].parents, f"kelvara's {what} {probe[what]} is not under {site}")
    check(probe["numbers"] == build_tree_numbers(args),
          "the installed package's numbers differ from the build tree's")
    print(f"python: kelvara {probe['version']} from {probe['package']}, numbers identical to the build tree's")


def check_soname(library, major):
    dynamic = run(["objdump", "-p", library])
    match = re.search(r"SONAME\s+(\S+)", dynamic)
    check(match is not None and match.group(1) == f"libkelvara.so.{major}",
          f"SONAME of {library}: {match.group(1) if match else 'none'}")


def check_library_files(libdir, version):
    major = version.split(".")[0]
    real = libdir / f"libkelvara.so.{version}"
    check(real.is_file() and not real.is_symlink(), f"missing {real}")
    for link in (libdir / f"libkelvara.so.{major}", libdir / "libkelvara.so"):
        check(link.is_symlink() and link.resolve() == real.resolve(), f"{link} does not lead to {real.name}")
    check_soname(real, major)


def check_manpage(path, version):
    check(path.is_file(), f"missing {path}")
    page = gzip.decompress(path.read_bytes()).decode("utf-8", "replace")
    check(re.search(r'^\.TH KELVARA "?1"?', page, re.M) is not None, f"{path} is not the kelvara(1) page")
    check(version in page, f"{path} does not name version {version}")
    # Each subcommand with its own help, then the stack syntax, units and examples.
    for command in ("rta", "hemi", "nk", "materials", "carriers", "emittance", "pyrometer", "fit"):
        section = re.search(rf'^\.SS "kelvara {command}"\n\.nf\n(.*?)^\.fi', page, re.M | re.S)
        check(section is not None and f"kelvara {command}" in section.group(1) and "--help" in section.group(1),
              f"{path} lacks the {command} subcommand's help")
    for heading in ("SUBCOMMANDS", "STACK SYNTAX", "UNITS", "EXAMPLES"):
        check(re.search(rf'^\.SH "?{heading}"?$', page, re.M) is not None, f"{path} lacks the section {heading}")


def check_materials(source, installed):
    """Every file of the source tree's materials library, byte for byte."""
    source = Path(source) / "data" / "materials"
    count = 0
    for path in source.rglob("*"):
        if path.is_file():
            copy = installed / path.relative_to(source)
            check(copy.is_file() and copy.read_bytes() == path.read_bytes(),
                  f"materials data: {copy} missing or differs")
            count += 1
    check(count > 0, f"{source} holds no file")
    return count


def check_materials_link(site, materials):
    """The Python package's materials/ folder is a relative link to the installed library."""
    link = site / "kelvara" / "materials"
    check(link.is_symlink() and not os.path.isabs(os.readlink(link)), f"{link} is not a relative link")
    check(link.resolve() == materials.resolve(), f"{link} leads to {link.resolve()}, not {materials}")


def check_materials_found(kelvara=None, python=None, cwd=None, **env):
    """A material of the shipped library is found by the installed tool or package.

    Run once the source tree the copy was built from is gone, so that only the
    installed library can answer."""
    if kelvara is not None:
        out = run([kelvara, "nk", "gold", "--wavelength", "1"], cwd=cwd, env=clean_environment(**env))
        check("Au/" in out, f"kelvara nk gold did not use the materials library:\n{out}")
    if python is not None:
        out = run([python, "-c", "import kelvara; print(float(kelvara.nk('gold', 1.0).n).hex())"], cwd=cwd,
                  env=clean_environment(**env))
        check(out.strip().startswith("0x"), f"kelvara.nk('gold', 1.0) printed {out!r}")


def check_cli(kelvara, version, **env):
    out = run([kelvara, "--version"], env=clean_environment(**env))
    check(out.strip() == f"kelvara {version}", f"kelvara --version printed {out.strip()!r}")
    out = run([kelvara, "rta", "--stack", "vacuum | silica 0.1 | silicon 725 | vacuum", "--wavelength", "1:3:1",
               "--temperature", "300"], env=clean_environment(**env))
    check(len(out.strip().splitlines()) >= 3, f"kelvara rta printed too little:\n{out}")


def check_serve(kelvara, **env):
    """kelvara serve from the installation: the page (built into the binary)
    and a computation of the API, on a free loopback port."""
    import json
    import urllib.request
    process = subprocess.Popen([str(kelvara), "serve", "--port", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=clean_environment(**env))
    try:
        banner = process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", banner)
        check(match is not None, f"kelvara serve printed no address: {banner!r}")
        url = match.group(0)
        page = urllib.request.urlopen(url, timeout=30).read().decode()
        check("<title>Kelvara</title>" in page, "kelvara serve did not serve its page")
        check(len(urllib.request.urlopen(url + "d3.min.js", timeout=30).read()) > 10000,
              "kelvara serve did not serve its plotting library")
        request = urllib.request.Request(
            url + "api/rta", headers={"Content-Type": "application/json"},
            data=json.dumps({"stack": "vacuum | silica 0.1 | silicon 725 | vacuum", "wavelength": "1:3:1"}).encode())
        result = json.load(urllib.request.urlopen(request, timeout=60))
        check(len(result["data"]["R"]) == 3, f"kelvara serve computed {result}")
        materials = json.load(urllib.request.urlopen(url + "api/materials?filter=gold", timeout=30))
        check(any(row["name"].startswith("Au/") for row in materials),
              "kelvara serve did not find the installed materials library")
    finally:
        process.terminate()
        process.wait(timeout=10)
    print(f"kelvara serve checked ({kelvara})")


def run_consumers(args, prefix, libdir):
    """The consumer program, built once with CMake and once with pkg-config."""
    consumer = Path(args.source_dir) / "tests" / "install" / "consumer"
    with_cmake = args.work / "consumer-cmake"
    run([args.cmake, "-S", consumer, "-B", with_cmake, f"-DCMAKE_PREFIX_PATH={prefix}",
         f"-DCMAKE_C_COMPILER={args.c_compiler}", f"-DKELVARA_VERSION={args.version}",
         "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"], env=clean_environment())
    run([args.cmake, "--build", with_cmake], env=clean_environment())
    program = with_cmake / "kelvara_consumer"
    linked = run(["ldd", program], env=clean_environment())
    check(str(libdir / "libkelvara.so.") in linked,
          f"the CMake consumer does not load the installed library:\n{linked}")
    from_cmake = run([program], env=clean_environment())

    pc_env = clean_environment(PKG_CONFIG_PATH=libdir / "pkgconfig")
    modversion = run(["pkg-config", "--modversion", "kelvara"], env=pc_env).strip()
    check(modversion == args.version, f"pkg-config --modversion kelvara: {modversion}")
    flags = run(["pkg-config", "--cflags", "--libs", "kelvara"], env=pc_env).split()
    program = args.work / "consumer-pkg-config"
    run([args.c_compiler, "-std=c99", "-Wall", "-Werror", consumer / "consumer.c", "-o", program, *flags, "-lm"],
        env=pc_env)
    # A program linked as pkg-config says runs without LD_LIBRARY_PATH: its
    # run path leads to the prefix's library.
    linked = run(["ldd", program], env=clean_environment())
    found = re.search(r"libkelvara\.so\.\d+ => (/\S+)", linked)
    check(found is not None and Path(found.group(1)).resolve().parent == libdir.resolve(),
          f"the pkg-config consumer does not find the installed library by itself:\n{linked}")
    from_pkg_config = run([program], env=clean_environment())

    check(from_cmake.startswith(f"kelvara {args.version}\n"), f"the consumer printed {from_cmake!r}")
    check(from_cmake == from_pkg_config, f"consumers differ:\n{from_cmake}\n{from_pkg_config}")
    print("consumer (find_package and pkg-config):", from_cmake.replace("\n", "; "))


def check_prefix(args):
    prefix = args.work / "prefix"
    run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
    libdir = prefix / args.libdir
    check_library_files(libdir, args.version)
    for header in ("kelvara.h", "version.h"):
        check((prefix / "include" / "kelvara" / header).is_file(), f"missing include/kelvara/{header}")
    for path in (libdir / "cmake" / "Kelvara" / "KelvaraConfig.cmake",
                 libdir / "cmake" / "Kelvara" / "KelvaraConfigVersion.cmake", libdir / "pkgconfig" / "kelvara.pc"):
        check(path.is_file(), f"missing {path}")
    check_manpage(prefix / "share" / "man" / "man1" / "kelvara.1.gz", args.version)
    materials = check_materials(args.source_dir, prefix / "share" / "kelvara" / "materials")
    check_cli(prefix / "bin" / "kelvara", args.version)
    check_serve(prefix / "bin" / "kelvara")
    check((prefix / "share" / "doc" / "kelvara" / "licenses" / "d3.txt").is_file(), "missing the licence of d3")
    check((prefix / "share" / "doc" / "kelvara" / "web.md").is_file(), "missing docs/web.md")
    site = prefix / args.pythondir
    check_materials_link(site, prefix / "share" / "kelvara" / "materials")
    check_python_install(args, args.python, site, PYTHONPATH=site)
    run_consumers(args, prefix, libdir)
    print(f"prefix install checked ({materials} materials files)")


def copy_source(source, destination):
    """The source tree without build folders, version control or caches."""
    ignore = shutil.ignore_patterns(".git", "build", "build-*", "__pycache__", "*.pyc", "*.egg-info", ".cache")
    shutil.copytree(source, destination, ignore=ignore, symlinks=True)


def check_pip(args):
    source = args.work / "source"
    copy_source(args.source_dir, source)
    venv = args.work / "venv"
    run([args.python, "-m", "venv", "--system-site-packages", venv])
    python = venv / "bin" / "python"
    environment = clean_environment()
    if args.prebuilt_module:
        # The compiled module comes from the build tree; the preset setup.py
        # builds it with otherwise must still configure from the copy.
        run([args.cmake, "-S", source, "-B", args.work / "pip-preset", "--preset", "pip",
             f"-DPython3_EXECUTABLE={args.python}"], env=clean_environment())
        environment = clean_environment(KELVARA_PREBUILT_MODULE=args.prebuilt_module,
                                        KELVARA_PREBUILT_TOOL=args.prebuilt_tool)
    # No index: everything comes from the source tree and the system's packages.
    before = sorted(p.relative_to(source) for p in source.rglob("*"))
    if args.prebuilt_module:
        run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--disable-pip-version-check",
             source], env=environment)
    else:
        built = "\n".join(run([python, "-m", "pip", "install", "-v", "--no-build-isolation", "--no-index",
                               "--disable-pip-version-check", source], both=True,
                              env=clean_environment(CMAKE_BUILD_PARALLEL_LEVEL=2)))
        # The compile jobs follow CMAKE_BUILD_PARALLEL_LEVEL.
        check("building the compiled module with 2 compile jobs (CMAKE_BUILD_PARALLEL_LEVEL)" in built,
              "pip install did not take its compile jobs from CMAKE_BUILD_PARALLEL_LEVEL:\n" +
              "\n".join(line for line in built.splitlines() if "kelvara" in line or "parallel" in line)[-3000:])
    # The scratch folders stay out of the source tree (pip's own metadata folder aside).
    left = sorted(set(p.relative_to(source) for p in source.rglob("*") if ".egg-info" not in str(p)) - set(before))
    check(left == [], f"pip install left files in the source tree: {[str(p) for p in left[:10]]}")
    # From here on only the installed copy can answer.
    shutil.rmtree(source)
    shown = run([python, "-m", "pip", "show", "kelvara"], env=clean_environment())
    check(re.search(rf"^Version: {re.escape(args.version)}$", shown, re.M) is not None,
          f"pip show kelvara:\n{shown}")
    site = Path(run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"]).strip())
    check(venv.resolve() in site.resolve().parents, f"the environment's site folder {site} is outside it")
    # Every file of the package folder was installed.
    package = Path(args.source_dir) / "python" / "kelvara"
    for path in package.rglob("*"):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix not in (".pyc", ".pyo"):
            check((site / "kelvara" / path.relative_to(package)).is_file(), f"pip left out {path}")
    if args.prebuilt_module:
        installed = sorted((site / "kelvara").glob(Path(args.prebuilt_module).name))
        check(len(installed) == 1 and installed[0].read_bytes() == Path(args.prebuilt_module).read_bytes(),
              f"the installed compiled module is not {args.prebuilt_module}")
    check_python_install(args, python, site)
    run([python, "-m", "kelvara", "--version"], cwd=args.work, env=clean_environment())
    # The tool comes with the package: the `kelvara` command of the environment.
    check_cli(venv / "bin" / "kelvara", args.version)
    check_serve(venv / "bin" / "kelvara")
    materials = check_materials(args.source_dir, site / "kelvara" / "materials")
    check_materials_found(python=python, cwd=args.work)
    # The installed library is searched first: a module built in the source
    # tree also knows that tree's data/materials, which must come last.
    out = run([python, "-c", "import kelvara.materials as m; print(m.materials_search_path()[0])"], cwd=args.work,
              env=clean_environment())
    check(Path(out.strip()).resolve() == (site / "kelvara" / "materials").resolve(),
          f"the first folder searched for materials is {out.strip()}, not the installed one")
    print(f"pip install checked ({materials} materials files)")


def check_deb(args):
    # Built from a copy of the source tree, removed before the package's
    # contents run, so that only the installed data can answer.
    source = args.work / "source"
    copy_source(args.source_dir, source)
    build = args.work / "build-deb"
    run([args.cmake, "-S", source, "-B", build, "--preset", "deb"], env=clean_environment())
    _, made = run([args.cmake, "--build", build, "--target", "package"], both=True, env=clean_environment())
    check("CMake Warning" not in made and "CMake Deprecation Warning" not in made,
          f"packaging warned:\n{made}")
    arch = run(["dpkg", "--print-architecture"]).strip()
    deb = build / f"kelvara_{args.version}_{arch}.deb"
    check(deb.is_file(), f"cpack made no {deb.name}: {sorted(p.name for p in build.glob('*.deb'))}")

    fields = {f: run(["dpkg-deb", "-f", deb, f]).strip() for f in ("Package", "Version", "Architecture", "Depends")}
    check(fields["Package"] == "kelvara" and fields["Version"] == args.version and fields["Architecture"] == arch,
          f"package fields: {fields}")
    for dependency in ("libc6", "libstdc++6", "python3", "python3-numpy"):
        check(re.search(rf"(^|, ){re.escape(dependency)}( |,|$)", fields["Depends"]) is not None,
              f"Depends lacks {dependency}: {fields['Depends']}")

    multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    listing = run(["dpkg-deb", "-c", deb])
    names = {line.split()[-1] if " -> " not in line else line.split(" -> ")[0].split()[-1]
             for line in listing.splitlines()}
    names = {name.lstrip(".") for name in names}
    libdir = f"/usr/lib/{multiarch}"
    expected = [f"{libdir}/libkelvara.so.{args.version}", f"{libdir}/libkelvara.so",
                "/usr/include/kelvara/kelvara.h", "/usr/include/kelvara/version.h", "/usr/bin/kelvara",
                "/usr/share/man/man1/kelvara.1.gz", f"{libdir}/cmake/Kelvara/KelvaraConfig.cmake",
                f"{libdir}/pkgconfig/kelvara.pc", "/usr/lib/python3/dist-packages/kelvara/__init__.py",
                "/usr/share/kelvara/materials/catalogue.yml", "/usr/share/doc/kelvara/copyright"]
    for name in expected:
        check(name in names, f"the package lacks {name}")
    check(any(re.fullmatch(r"/usr/lib/python3/dist-packages/kelvara/_kelvara\.cpython-[^/]*\.so", n) for n in names),
          "the package lacks the compiled Python module")
    check(not any(n.startswith("/usr/local") or "site-packages" in n for n in names),
          "the package installs outside Debian's folders")

    root = fresh(args.work / "root")
    run(["dpkg-deb", "-x", deb, root])
    shutil.rmtree(source)
    check_library_files(root / libdir.lstrip("/"), args.version)
    copyright_text = (root / "usr/share/doc/kelvara/copyright").read_text()
    check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
          and "Files: *" in copyright_text, "usr/share/doc/kelvara/copyright is no Debian copyright file")
    check("-rpath" not in (root / libdir.lstrip("/") / "pkgconfig" / "kelvara.pc").read_text(),
          "the package's kelvara.pc sets a run path under /usr")
    check_manpage(root / "usr/share/man/man1/kelvara.1.gz", args.version)
    materials = check_materials(args.source_dir, root / "usr/share/kelvara/materials")
    check_materials_link(root / "usr/lib/python3/dist-packages", root / "usr/share/kelvara/materials")
    check_cli(root / "usr/bin/kelvara", args.version)
    check_serve(root / "usr/bin/kelvara")
    check((root / "usr/share/doc/kelvara/licenses/d3.txt").is_file(), "the package lacks the licence of d3")
    for dependency in ("libcpp-httplib0.11",):
        check(re.search(rf"(^|, ){re.escape(dependency)}( |,|$)", fields["Depends"]) is not None,
              f"Depends lacks {dependency}: {fields['Depends']}")
    site = root / "usr/lib/python3/dist-packages"
    check_python_install(args, "/usr/bin/python3", site, PYTHONPATH=site)
    check_materials_found(kelvara=root / "usr/bin/kelvara", python="/usr/bin/python3", cwd=args.work,
                          PYTHONPATH=site)
    print(f"{deb.name} checked ({len(names)} entries, {materials} materials files)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=("prefix", "pip", "deb"))
    parser.add_argument("--work", type=Path, required=True, help="scratch folder, emptied first")
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--build-python", required=True, help="the build tree's package folder (PYTHONPATH)")
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--c-compiler", default="cc")
    parser.add_argument("--libdir", default="lib")
    parser.add_argument("--pythondir", default="")
    parser.add_argument("--prebuilt-module", default="",
                        help="pip: install this compiled module (built for --python) instead of building one")
    parser.add_argument("--prebuilt-tool", default="",
                        help="pip, with --prebuilt-module: the kelvara tool of the same build")
    args = parser.parse_args()
    args.work = fresh(args.work).resolve()
    try:
        {"prefix": check_prefix, "pip": check_pip, "deb": check_deb}[args.check](args)
    except CheckFailed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
