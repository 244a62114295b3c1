"""Builds the bgmodels package with the project's CMake build, for the running interpreter.

The package's Python files are bgmodels/ here. Its compiled module, bgmodels._bgmodels, links the
project's libraries, so setuptools does not compile it: it configures the repository above this
folder in setuptools' build folder, builds the one target and copies it where setuptools
installs extensions from.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build),
                     "-DCMAKE_BUILD_TYPE=Release", "-DBGR_BUILD_TESTS=OFF",
                     "-DBGR_BUILD_BENCH=OFF", f"-DBGR_PYTHON={sys.executable}",
                     # The module is the one file copied: the models go into it.
                     "-DBGR_SHARED_MODELS=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        subprocess.run(["cmake", "--build", str(build), "--target", "bgmodels_python", "-j",
                        jobs], check=True)
        package = build / "python" / "bgmodels"
        built = sorted(package.glob("_bgmodels*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one compiled module in {package}, found {built}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("bgmodels._bgmodels", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
