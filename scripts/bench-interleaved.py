#!/usr/bin/env python3
"""Times commands side by side with hyperfine, in rounds: each round times every command a few
times in turn, so that the changing load of a shared machine weighs on all of them alike (one
long block per command would let it fall on one and not another). Then takes each command's
peak RSS with /usr/bin/time (the largest of a few runs; /usr/bin/time forks itself, a small
process, so the figure is the command's own). Prints one JSON object: for each name, the median
and minimum wall time in seconds over all rounds and the peak RSS in KiB.

usage: bench-interleaved.py TOTAL_RUNS NAME=COMMAND...
(COMMAND is split with shell rules by hyperfine -N; its output is discarded; a failing command
stops the benchmark)
"""
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

PER_ROUND = 20


def main():
    total = int(sys.argv[1])
    cmds = [spec.partition("=")[::2] for spec in sys.argv[2:]]
    times = {name: [] for name, _ in cmds}
    rounds = max(1, -(-total // PER_ROUND))
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "round.json")
        for _ in range(rounds):
            args = ["hyperfine", "-N", "--style", "none", "--warmup", "3", "--runs", str(PER_ROUND),
                    "--export-json", out]
            for name, command in cmds:
                args += ["-n", name, command]
            subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for r in json.load(open(out))["results"]:
                times[r["command"]] += r["times"]
        peak = {}
        for name, command in cmds:
            peak[name] = 0
            for _ in range(5):
                m = os.path.join(tmp, "rss")
                subprocess.run(["/usr/bin/time", "-f", "%M", "-o", m] + shlex.split(command), check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                peak[name] = max(peak[name], int(open(m).read().split()[-1]))
    res = {n: {"median": statistics.median(t), "min": min(t), "rss_kib": peak[n]} for n, t in times.items()}
    json.dump(res, sys.stdout)


if __name__ == "__main__":
    main()
