"""The module installed by cmake --install imports from the install prefix alone."""
import os
import subprocess
import sys

from conftest import build_dir


def test_cmake_install_puts_an_importable_module_under_the_prefix(tmp_path):
    subprocess.run(["cmake", "--install", str(build_dir()), "--component", "python",
                    "--prefix", str(tmp_path)], check=True, capture_output=True)
    installed = [p for p in tmp_path.rglob("bgmodels*.so")]
    assert len(installed) == 1, f"installed: {installed}"
    site = installed[0].parent
    assert site.name in ("site-packages", "dist-packages"), site
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run(
        [sys.executable, "-c", "import bgmodels, numpy; print(bgmodels.__file__); "
         "print(bgmodels.FGD(numpy.zeros((8, 8, 3), numpy.uint8)).apply("
         "numpy.zeros((8, 8, 3), numpy.uint8)).sum())"],
        env=env, capture_output=True, text=True, check=True, cwd=tmp_path).stdout.split()
    assert out == [str(installed[0]), "0"]
