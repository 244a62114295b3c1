"""The package installed by cmake --install imports from the install prefix alone."""
import os
import subprocess
import sys

from conftest import build_dir

PACKAGE_FILES = {"__init__.py", "__init__.pyi", "cdnet.py", "sweep.py", "py.typed"}


def test_cmake_install_puts_an_importable_package_under_the_prefix(tmp_path):
    subprocess.run(["cmake", "--install", str(build_dir()), "--component", "python",
                    "--prefix", str(tmp_path)], check=True, capture_output=True)
    installed = list(tmp_path.rglob("_bgmodels*.so"))
    assert len(installed) == 1, f"installed: {installed}"
    package = installed[0].parent
    assert package.name == "bgmodels", package
    assert PACKAGE_FILES <= {p.name for p in package.iterdir()}
    site = package.parent
    assert site.name in ("site-packages", "dist-packages"), site
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run(
        [sys.executable, "-c", "import bgmodels, bgmodels.sweep, numpy; "
         "print(bgmodels.__file__); "
         "m = bgmodels.createBackgroundSubtractorFGD(); f = numpy.zeros((8, 8, 3), numpy.uint8); "
         "m.apply(f); print(m.apply(f).sum())"],
        env=env, capture_output=True, text=True, check=True, cwd=tmp_path).stdout.split()
    assert out == [str(package / "__init__.py"), "0"]
