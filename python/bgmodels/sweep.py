"""Parameter sweeps over a CDnet dataset on a Dask cluster.

    python3 -m bgmodels.sweep --dataset ROOT --method fgd \\
        --grid alpha2=0.005,0.01,0.015 --grid T=0.8,0.9

scores every parameter set of the grid (here 3 x 2) on every video of the dataset, one task per
(set, video) pair, on a local cluster of worker processes (--workers N) or on a running Dask
scheduler (--scheduler tcp://HOST:PORT, whose workers import bgmodels). Every set is checked
before any task starts. A task whose worker dies is run again on another worker (the scheduler's
own rule: up to distributed.scheduler.allowed-failures deaths). The results, the same numbers
bgsegment --dataset ROOT --method M --param M.NAME=VALUE ... gives for each set, are printed as a
table (per video, per category, overall, then one line per set) and written as CSV with --csv.
"""
import argparse
import csv
import importlib
import itertools
import os
import sys

from . import _bgmodels, cdnet

MEASURES = cdnet.MEASURES
COUNTS = cdnet.COUNTS

# Statuses as bgsegment's: a file or a run that cannot be used, and the command line.
STATUS_FAILED = 1
STATUS_USAGE = 2


class SweepError(Exception):
    """A failure that ends the sweep with a status and a message."""

    def __init__(self, message, status=STATUS_FAILED):
        super().__init__(message)
        self.status = status


def _score_task(method, assignments, video_dir, size_rule, threads):
    """One (set, video) pair, run on a worker: the registry's subtractor as bgsegment makes it,
    scored on the video."""
    if threads > 0:
        _bgmodels._set_threads(threads)
    model = _bgmodels._Subtractor(method, list(assignments), size_rule)
    return cdnet.evaluate(video_dir, model)


def parse_grid(method, grids):
    """The parameter sets of --grid NAME=V1,V2 ... (in the order given, the last varying
    fastest), each a list of NAME=VALUE texts, every value and every set checked as bgsegment's
    --param checks them. Raises SweepError (a usage error) naming what is refused."""
    try:
        _bgmodels._params(method, [])
    except _bgmodels.error as e:
        raise SweepError(f"--method {method}: {e}", STATUS_USAGE) from None
    axes, names = [], []
    for grid in grids:
        name, eq, values = grid.partition("=")
        if not eq or not name or not values:
            raise SweepError(f"--grid '{grid}': expected NAME=VALUE[,VALUE...]", STATUS_USAGE)
        if name in names:
            raise SweepError(f"--grid {name}: given twice; give its values in one --grid",
                             STATUS_USAGE)
        axis = []
        for value in values.split(","):
            if not value:
                raise SweepError(f"--grid '{grid}': an empty value", STATUS_USAGE)
            try:
                _bgmodels._params(method, [f"{name}={value}"])
            except _bgmodels.error as e:
                raise SweepError(f"--grid '{grid}': {e}", STATUS_USAGE) from None
            axis.append(f"{name}={value}")
        names.append(name)
        axes.append(axis)
    sets = [list(combination) for combination in itertools.product(*axes)]
    for assignments in sets:
        try:
            _bgmodels._params(method, assignments)
        except _bgmodels.error as e:
            raise SweepError(f"--grid: the set {' '.join(assignments)}: {e}",
                             STATUS_USAGE) from None
    return names, sets


def _mean(items, key):
    """The mean of a measure over items, None when any item has none (CDnet's averaging)."""
    values = [item[key] for item in items]
    if not values or any(v is None for v in values):
        return None
    return sum(values) / len(values)


def summarise(videos, results):
    """Rows per video, per category (the means of its videos' measures) and overall (the means
    of the categories'), as bgsegment averages them. results[i] is videos[i]'s evaluate()."""
    rows, categories = [], []
    for video in videos:
        if video.category not in categories:
            categories.append(video.category)
    category_rows = []
    for category in categories:
        members = [r for v, r in zip(videos, results) if v.category == category]
        for video, result in zip(videos, results):
            if video.category == category:
                rows.append({"scope": "video", "category": category, "video": video.name,
                             **result})
        row = {"scope": "category", "category": category, "video": "",
               "videos": len(members), "frames": sum(r["frames"] for r in members),
               "scored_frames": sum(r["scored_frames"] for r in members)}
        row.update({key: _mean(members, key) for key in MEASURES})
        rows.append(row)
        category_rows.append(row)
    overall = {"scope": "overall", "category": "", "video": "", "videos": len(videos),
               "categories": len(categories), "frames": sum(r["frames"] for r in results),
               "scored_frames": sum(r["scored_frames"] for r in results)}
    overall.update({key: _mean(category_rows, key) for key in MEASURES})
    rows.append(overall)
    return rows


def _cell(value):
    return "-" if value is None else f"{value:.4f}"


def report(names, sets, summaries, out):
    """The table: each set's videos, categories and overall row, then one line per set."""
    width = max([8] + [len(f"{r['category']}/{r['video']}") for s in summaries for r in s])
    head = f"{'set':>4} {'scope':<9} {'name':<{width}} {'frames':>8} {'scored_frames':>13}" + \
        "".join(f" {key:>11}" for key in MEASURES)
    print(head, file=out)
    for index, rows in enumerate(summaries, start=1):
        for row in rows:
            if row["scope"] == "video":
                name = f"{row['category']}/{row['video']}"
            elif row["scope"] == "category":
                name = row["category"]
            else:
                name = f"({row['categories']} categories)"
            print(f"{index:>4} {row['scope']:<9} {name:<{width}} {row['frames']:>8} "
                  f"{row['scored_frames']:>13}" +
                  "".join(f" {_cell(row[key]):>11}" for key in MEASURES), file=out)
    print(file=out)
    widths = [max(len(n), 6) for n in names]
    print(f"{'set':>4}" + "".join(f" {n:>{w}}" for n, w in zip(names, widths)) +
          "".join(f" {key:>11}" for key in MEASURES), file=out)
    for index, (assignments, rows) in enumerate(zip(sets, summaries), start=1):
        values = [a.partition("=")[2] for a in assignments]
        overall = rows[-1]
        print(f"{index:>4}" + "".join(f" {v:>{w}}" for v, w in zip(values, widths)) +
              "".join(f" {_cell(overall[key]):>11}" for key in MEASURES), file=out)
    scored = [(rows[-1]["f_measure"], i) for i, rows in enumerate(summaries, start=1)
              if rows[-1]["f_measure"] is not None]
    if scored:
        best, index = max(scored, key=lambda item: (item[0], -item[1]))
        print(f"best: set {index} ({' '.join(sets[index - 1])}), f_measure {best:.4f}",
              file=out)


def write_csv(path, method, names, sets, summaries):
    """One row per set and scope: the parameters' values, the frames read and scored, the
    counts (videos only) and the measures at full precision (empty without a value)."""
    columns = (["set", "method"] + names +
               ["scope", "category", "video", "frames", "scored_frames", *COUNTS, *MEASURES])
    with open(path, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(columns)
        for index, (assignments, rows) in enumerate(zip(sets, summaries), start=1):
            values = [a.partition("=")[2] for a in assignments]
            for row in rows:
                writer.writerow([index, method, *values, row["scope"], row["category"],
                                 row["video"], row["frames"], row["scored_frames"],
                                 *(row.get(key, "") for key in COUNTS),
                                 *("" if row[key] is None else repr(row[key])
                                   for key in MEASURES)])


def _connect(args):
    """A client of the cluster; the local cluster too, when one is made."""
    from distributed import Client, LocalCluster

    if args.scheduler:
        try:
            return Client(args.scheduler, timeout=args.connect_timeout,
                          set_as_default=False), None
        except (OSError, ValueError, TypeError) as e:
            raise SweepError(f"--scheduler {args.scheduler}: no Dask scheduler answers "
                             f"within {args.connect_timeout:g} s ({e})") from None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None, silence_logs=40)
    return Client(cluster, set_as_default=False), cluster


def check_scheduler(address):
    """A scheduler's address as Dask takes it (tcp://HOST:PORT); SweepError otherwise."""
    from distributed.comm import parse_address
    from distributed.comm.addressing import parse_host_port

    try:
        _, location = parse_address(address)
        parse_host_port(location)
    except (ValueError, TypeError) as e:
        raise SweepError(f"--scheduler {address}: expected tcp://HOST:PORT ({e})",
                         STATUS_USAGE) from None


def require_dask():
    """Dask distributed for this interpreter, or SweepError saying where to get it."""
    try:
        import distributed  # noqa: F401
    except ImportError as e:
        raise SweepError(f"Dask distributed cannot be imported by {sys.executable} ({e}); "
                         "Debian's python3-distributed gives it to /usr/bin/python3") from None


def sweep(args, out=sys.stdout, err=sys.stderr):
    """Runs the sweep the options describe; returns each set's summary rows."""
    require_dask()
    names, sets = parse_grid(args.method, args.grid)
    if args.scheduler:
        check_scheduler(args.scheduler)
    if args.csv:  # a file that cannot be written is said before the work, not after it
        folder = os.path.dirname(os.path.abspath(args.csv))
        if os.path.isdir(args.csv) or not os.path.isdir(folder) or \
                not os.access(folder, os.W_OK):
            raise SweepError(f"--csv {args.csv}: cannot be written (no such folder, a folder, "
                             "or no permission)", STATUS_USAGE)
    skipped = []
    try:
        videos = cdnet.videos(args.dataset, skipped)
    except _bgmodels.error as e:
        raise SweepError(f"--dataset: {e}") from None
    for path in skipped:
        print(f"sweep: {path}: not a CDnet video (neither input/ nor temporalROI.txt), skipped",
              file=err)
    threads = args.threads
    if threads < 0:  # the processors shared out among the local workers
        threads = 0 if args.scheduler else max(1, (os.cpu_count() or 1) // args.workers)

    from distributed import as_completed

    # The task by its package name, also when this file runs as __main__ (python3 -m), so that
    # workers import it rather than receive a copy.
    task = importlib.import_module("bgmodels.sweep")._score_task
    client, cluster = _connect(args)
    results = [[None] * len(videos) for _ in sets]
    try:
        futures = {}
        for i, assignments in enumerate(sets):
            for j, video in enumerate(videos):
                future = client.submit(task, args.method, tuple(assignments), video.path,
                                       not args.exact_params, threads, pure=False)
                futures[future] = (i, j)
        done = 0
        for future in as_completed(list(futures), loop=client.loop):
            i, j = futures[future]
            try:
                results[i][j] = future.result()
            except _bgmodels.error as e:
                raise SweepError(f"{videos[j].category}/{videos[j].name}: {e}") from None
            except Exception as e:  # noqa: BLE001 - a worker's failure, said as it is
                raise SweepError(f"set {i + 1}, {videos[j].category}/{videos[j].name}: "
                                 f"{type(e).__name__}: {e}") from None
            done += 1
            if not args.quiet:
                f = results[i][j]["f_measure"]
                print(f"sweep: [{done}/{len(futures)}] set {i + 1} "
                      f"{videos[j].category}/{videos[j].name}: f_measure {_cell(f)}", file=err,
                      flush=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    summaries = [summarise(videos, per_video) for per_video in results]
    if args.csv:
        try:
            write_csv(args.csv, args.method, names, sets, summaries)
        except OSError as e:
            raise SweepError(f"--csv {args.csv}: {e.strerror or e}") from None
    try:
        report(names, sets, summaries, out)
        out.flush()
    except BrokenPipeError:
        # Nothing more reaches the reader; the interpreter's own flush at exit must not fail.
        os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())
        raise SweepError("standard output is closed: the table was not written in full") \
            from None
    return summaries


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, got {text}")
    return value


def _seconds(text):
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"expected a positive number of seconds, got {text}")
    return value


def parser():
    methods = ", ".join(name for name, _ in _bgmodels._methods())
    p = argparse.ArgumentParser(
        prog="python3 -m bgmodels.sweep",
        description="Scores every parameter set of a grid on every video of a CDnet dataset, "
                    "on a Dask cluster: a local one by default, or a running scheduler's.",
        epilog="Each set gives the numbers bgsegment --dataset ROOT --method M --param "
               "M.NAME=VALUE ... gives. The parameters of a method: "
               "python3 -m bgmodels.sweep --method M --list-params.")
    p.add_argument("--dataset", metavar="ROOT", help="a dataset in CDnet's layout "
                   "(ROOT/CATEGORY/VIDEO)")
    p.add_argument("--method", default="fgd", metavar="M",
                   help=f"the method (default fgd): {methods}")
    p.add_argument("--grid", action="append", default=[], metavar="NAME=V1,V2,...",
                   help="a parameter and its values (repeatable; every combination is run)")
    p.add_argument("--workers", type=_positive, default=2, metavar="N",
                   help="worker processes of the local cluster (default 2)")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="a running Dask scheduler to use instead of a local cluster")
    p.add_argument("--connect-timeout", type=_seconds, default=5.0, metavar="S",
                   help="seconds to wait for the scheduler to answer (default 5)")
    p.add_argument("--threads", type=int, default=-1, metavar="N",
                   help="OpenCV threads per task (default: the processors shared out among the "
                        "local workers; a scheduler's workers keep their own)")
    p.add_argument("--exact-params", action="store_true",
                   help="FGD: the parameters as given at any picture size, without the size "
                        "rule for perform_morphing and minArea")
    p.add_argument("--csv", metavar="FILE", help="write the results as CSV to FILE")
    p.add_argument("--quiet", action="store_true", help="no progress lines on standard error")
    p.add_argument("--list-params", action="store_true",
                   help="print the method's parameters and exit")
    return p


def main(argv=None):
    p = parser()
    args = p.parse_args(argv)
    if args.list_params:
        try:
            print(_bgmodels._params_help(args.method), end="")
        except _bgmodels.error as e:
            p.error(f"--method {args.method}: {e}")
        return 0
    if not args.dataset:
        p.error("--dataset ROOT is required")
    if not args.grid:
        p.error("give at least one --grid NAME=V1,V2,...")
    try:
        sweep(args)
    except SweepError as e:
        print(f"sweep: {e}", file=sys.stderr)
        return e.status
    except KeyboardInterrupt:
        print("sweep: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
