"""The README's Python example runs and prints what the README shows."""
import os
import pathlib
import re
import subprocess
import sys

import bgmodels

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_example_prints_its_figures(tmp_path):
    section = README.read_text().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    code, shown = re.search(r"```python\n(.*?)```\n\n```\n(.*?)```", section, re.S).groups()
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(bgmodels.__file__).parents[1]))
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown
