"""python3 -m bgmodels.sweep on Dask, on loopback only: a local cluster of two workers with
bgsegment's numbers for every set; a scheduler and two workers started here, one of them killed
mid-sweep, with the results unchanged; grids and schedulers that cannot be used refused."""
import csv
import json
import os
import signal
import shutil
import socket
import subprocess
import sys

import distributed
import pytest

from conftest import make_dataset

# The client that watches the scheduler runs on tornado, which warns of its own deprecations.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")

GRID = ["--grid", "alpha2=0.005,0.015", "--grid", "T=0.8,0.9"]
SETS = [("0.005", "0.8"), ("0.005", "0.9"), ("0.015", "0.8"), ("0.015", "0.9")]
COUNTS = ["tp", "fp", "fn", "tn"]
MEASURES = ["recall", "specificity", "fpr", "fnr", "pwc", "precision", "f_measure"]


def sweep(*args, timeout=120, **kwargs):
    return subprocess.run([sys.executable, "-m", "bgmodels.sweep", *args], capture_output=True,
                          text=True, timeout=timeout, **kwargs)


def read_csv(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    """Frames enough that each (set, video) task takes a moment: 48 of 160 x 120."""
    return make_dataset(tmp_path_factory.mktemp("sweep"), frames=48, first=10, width=160,
                        height=120)


@pytest.fixture(scope="module")
def local_run(dataset, tmp_path_factory):
    """The sweep on a local cluster of two workers: (its output, its CSV rows)."""
    out = tmp_path_factory.mktemp("local") / "sweep.csv"
    done = sweep("--dataset", str(dataset), "--method", "fgd", *GRID, "--workers", "2",
                 "--csv", str(out))
    assert done.returncode == 0, done.stderr
    return done, read_csv(out)


def test_a_local_cluster_scores_every_set_on_every_video_as_bgsegment_does(
        local_run, dataset, bgsegment):
    done, rows = local_run
    assert done.stderr.count("sweep: [") == len(SETS) * 4 and "[16/16]" in done.stderr
    summary = done.stdout.split("\n\n")[1].splitlines()
    assert summary[0].split()[:3] == ["set", "alpha2", "T"]
    assert [line.split()[1:3] for line in summary[1:5]] == [list(s) for s in SETS]
    assert summary[5].startswith("best: set ")
    for index, (alpha2, t) in enumerate(SETS, start=1):
        lines = bgsegment("--dataset", str(dataset), "--method", "fgd", "--param",
                          f"fgd.alpha2={alpha2}", "--param", f"fgd.T={t}", "--json")
        expected = [json.loads(line) for line in lines.splitlines()]
        got = [r for r in rows if r["set"] == str(index)]
        assert {(r["alpha2"], r["T"]) for r in got} == {(alpha2, t)}
        assert [r["scope"] for r in got] == [e["scope"] for e in expected]
        for want, row in zip(expected, got):
            where = f"set {index} {row['scope']} {row['category']}/{row['video']}"
            assert row["category"] == want.get("category", ""), where
            assert row["video"] == want.get("video", ""), where
            assert int(row["frames"]) == want["frames"], where
            assert int(row["scored_frames"]) == want["scored_frames"], where
            if row["scope"] == "video":
                assert {k: int(row[k]) for k in COUNTS} == {k: want[k] for k in COUNTS}, where
            for key in MEASURES:
                assert float(row[key]) == pytest.approx(want[key], abs=1e-6), (where, key)


def program(name):
    """Dask's own program for this interpreter: beside it, as Debian installs it, else on PATH."""
    beside = os.path.join(os.path.dirname(sys.executable), name)
    path = beside if os.access(beside, os.X_OK) else shutil.which(name)
    assert path, f"{name} is not installed (python3-distributed; scripts/deps installs it)"
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_worker_killed_mid_sweep_leaves_the_results_unchanged(local_run, dataset, tmp_path):
    env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__WORK_STEALING="False")
    address = f"tcp://127.0.0.1:{free_port()}"
    started = []

    def start(*command):
        started.append(subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=env, cwd=tmp_path))
        return started[-1]

    try:
        start(program("dask-scheduler"), "--host", "127.0.0.1", "--port",
              address.rsplit(":", 1)[1], "--no-dashboard")
        workers = {name: start(program("dask-worker"), address,
                               "--name", name, "--nthreads", "1", "--no-nanny",
                               "--host", "127.0.0.1", "--no-dashboard")
                   for name in ("one", "two")}
        watcher = distributed.Client(address, timeout=30)
        watcher.wait_for_workers(2, timeout=60)
        out = tmp_path / "sweep.csv"
        run = subprocess.Popen([sys.executable, "-m", "bgmodels.sweep", "--dataset",
                                str(dataset), "--method", "fgd", *GRID, "--scheduler", address,
                                "--csv", str(out)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
        first = ""
        while not first.startswith("sweep: ["):
            first = run.stderr.readline()
            assert first, "the sweep ended before its first result: " + run.stderr.read()
        # The worker that holds the more tasks dies with them.
        info = watcher.scheduler_info()["workers"]
        held = {info[addr]["name"]: len(tasks) for addr, tasks in watcher.processing().items()}
        victim = max(held, key=held.get)
        assert held[victim] > 0, held
        workers[victim].send_signal(signal.SIGKILL)
        stdout, stderr = run.communicate(timeout=120)
        watcher.close()
        assert run.returncode == 0, stderr
        assert (first + stderr).count("sweep: [") == 16 and "[16/16]" in stderr
        assert read_csv(out) == local_run[1]
        assert stdout == local_run[0].stdout
    finally:
        for process in started:
            process.kill()
            process.wait()


REFUSED = [
    # (arguments, words of the message)
    (["--grid", "alpha=0.1"],
     "sweep: --grid 'alpha=0.1': fgd has no parameter 'alpha'; its parameters are Lc, N1c,"),
    (["--grid", "T=0.8,-1"], "sweep: --grid 'T=0.8,-1': fgd: T must be positive and finite"),
    (["--grid", "perform_morphing=1,1.5"], "perform_morphing must be an integer in 0..100"),
    (["--grid", "N1c=30"], "sweep: --grid 'N1c=30': fgd: N1c (30) must not exceed N2c (25)"),
    (["--grid", "N1c=10,20", "--grid", "N2c=15,25"],
     "sweep: --grid: the set N1c=20 N2c=15: fgd: N1c (20) must not exceed N2c (15)"),
    (["--grid", "T=0.8", "--grid", "T=0.9"], "sweep: --grid T: given twice"),
    (["--grid", "T"], "sweep: --grid 'T': expected NAME=VALUE[,VALUE...]"),
    (["--method", "mog3", "--grid", "T=0.8"], "sweep: --method mog3: unknown method 'mog3'"),
    (["--grid", "T=0.8", "--scheduler", "localhost"], "expected tcp://HOST:PORT"),
    (["--grid", "T=0.8", "--csv", "/nonexistent/sweep.csv"],
     "sweep: --csv /nonexistent/sweep.csv: cannot be written"),
]


@pytest.mark.parametrize("args,words", REFUSED, ids=[" ".join(r[0]) for r in REFUSED])
def test_a_grid_or_scheduler_that_cannot_be_used_is_refused_before_any_task(
        args, words, cdnet_dataset):
    # The scheduler named answers nothing: the refusal comes before any connection is tried.
    if "--scheduler" not in args:
        args = args + ["--scheduler", f"tcp://127.0.0.1:{free_port()}"]
    done = sweep("--dataset", str(cdnet_dataset), *args, "--connect-timeout", "60",
                 timeout=30)
    assert done.returncode == 2, done.stderr
    assert words in done.stderr
    assert "sweep: [" not in done.stderr


def test_a_scheduler_that_does_not_answer_is_an_error_within_the_timeout(cdnet_dataset):
    quiet = socket.socket()  # accepts connections and never answers
    quiet.bind(("127.0.0.1", 0))
    quiet.listen()
    try:
        for port in (free_port(), quiet.getsockname()[1]):
            address = f"tcp://127.0.0.1:{port}"
            done = sweep("--dataset", str(cdnet_dataset), "--grid", "T=0.8", "--scheduler",
                         address, "--connect-timeout", "2", timeout=60)
            assert done.returncode == 1, done.stderr
            assert done.stderr.startswith(f"sweep: --scheduler {address}: no Dask scheduler "
                                          "answers within 2 s"), done.stderr
    finally:
        quiet.close()


def test_a_dataset_that_cannot_be_used_is_an_error_naming_it(tmp_path):
    done = sweep("--dataset", str(tmp_path / "nowhere"), "--grid", "T=0.8", timeout=60)
    assert done.returncode == 1
    assert f"sweep: --dataset: dataset '{tmp_path / 'nowhere'}': no such folder" in done.stderr


def test_a_frame_a_worker_cannot_read_ends_the_sweep_naming_the_file(cdnet_dataset, tmp_path):
    root = tmp_path / "dataset"
    shutil.copytree(cdnet_dataset, root)
    broken = root / "baseline" / "yard" / "input" / "in000020.jpg"
    broken.write_bytes(b"not a picture")
    done = sweep("--dataset", str(root), "--grid", "T=0.8,0.9", "--workers", "1", "--quiet")
    assert done.returncode == 1, done.stderr
    assert f"sweep: baseline/yard: input '{broken}' cannot be read as an image" in done.stderr
    assert done.stdout == ""
