"""pip builds and installs the module without any download (a long run: it builds the project's
libraries once more, about a minute on two cores)."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import build_dir

pytestmark = pytest.mark.skipif(os.environ.get("BGR_LONG") != "1",
                                reason="builds the libraries once more; BGR_LONG=1 runs it")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_pip_install_without_build_isolation_into_a_venv(tmp_path):
    # A copy of the sources, so that setuptools' build folder stays out of the checkout.
    source = tmp_path / "src"
    shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns(".git", "build", "Testing"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    python = venv / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "BGR_BUILD_DIR")}
    env["PIP_NO_INDEX"] = "1"  # nothing may come from a package index
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    done = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation",
                           str(source / "python")], env=env, capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    out = subprocess.run(
        [str(python), "-c", "import bgmodels, bgmodels.sweep, numpy, os; print(bgmodels.__file__); "
         "s = bgmodels.Scene('still'); f, t = s.render(0); m = bgmodels.FGD(f); "
         "print(bgmodels.score(m.apply(s.render(1)[0]), s.render(1)[1])['frames']); "
         "print(sorted(os.listdir(os.path.dirname(bgmodels.__file__))))"],
        env=env, capture_output=True, text=True, check=True, cwd=tmp_path).stdout.splitlines()
    assert out[0].startswith(str(venv)) and out[1] == "1"
    for name in ("__init__.pyi", "py.typed", "cdnet.py", "sweep.py"):
        assert f"'{name}'" in out[2], out[2]
    assert build_dir() != source
