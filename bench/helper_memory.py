#!/usr/bin/env python3
"""Peak memory of kestrune-helper against the size of its request.

Writes bare ElevatedCleanRequests of N paths (paths that do not exist, so nothing is
removed, and relative paths, which are all rejected and make the answer larger than the
request), runs each helper given on the command line on them in turns and prints the
median maximum resident set size from /usr/bin/time -v, the request and answer sizes and
the ratio of peak memory to request size.

    python3 bench/helper_memory.py build/bin/kestrune-helper [other-helper ...] \
        [--paths 1000000] [--runs 3]
"""
import argparse
import os
import re
import statistics
import struct
import subprocess
import tempfile


def request(paths):
    parts = [struct.pack('<Q', len(paths))]
    for path in paths:
        parts.append(struct.pack('<Q', len(path)) + path)
    parts.append(struct.pack('<Q', 0))
    return b''.join(parts)


def run(helper, data, folder):
    # The helper deletes its request file, so each run gets a fresh one.
    path = os.path.join(folder, 'request')
    with open(path, 'wb') as f:
        f.write(data)
    done = subprocess.run(['/usr/bin/time', '-v', helper, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    rss = int(re.search(rb'Maximum resident set size \(kbytes\): (\d+)', done.stderr).group(1))
    wall = re.search(rb'Elapsed \(wall clock\) time.*: (\S+)', done.stderr).group(1).decode()
    return rss * 1024, len(done.stdout), wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('helpers', nargs='+')
    parser.add_argument('--paths', type=int, default=1_000_000)
    parser.add_argument('--runs', type=int, default=3)
    args = parser.parse_args()
    n = args.paths
    cases = {
        'absent paths': request([b'/nonexistent/kestrune-bench/projects/p%07d/node_modules' % i
                                 for i in range(n)]),
        'rejected paths': request([b'relative/projects/p%07d/node_modules/x' % i
                                   for i in range(n)]),
    }
    print(f'nproc {os.cpu_count()}, {n} paths, {args.runs} runs each, medians')
    with tempfile.TemporaryDirectory() as folder:
        for name, data in cases.items():
            results = {helper: [] for helper in args.helpers}
            for _ in range(args.runs):
                for helper in args.helpers:  # in turns, so load changes touch all alike
                    results[helper].append(run(helper, data, folder))
            for helper, runs in results.items():
                rss = statistics.median(r[0] for r in runs)
                print(f'{name:15} {helper}: request {len(data) / 1e6:.1f} MB, '
                      f'answer {runs[0][1] / 1e6:.1f} MB, peak {rss / 2**20:.0f} MiB '
                      f'({rss / len(data):.1f}x request), wall {[r[2] for r in runs]}')


if __name__ == '__main__':
    main()
