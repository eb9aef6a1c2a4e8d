#!/usr/bin/env python3
# Computes the same signal-chain values as the detector with scipy, as a second opinion.
# Reads one JSON object of requests on stdin and writes the answers as JSON on stdout.
import json
import sys

import numpy as np
from scipy import ndimage, signal, stats


def firls(r):
    return signal.firls(r["order"] + 1, r["bands"], r["amplitudes"], fs=2).tolist()


def kaiser(r):
    return signal.windows.kaiser(r["length"], r["beta"]).tolist()


def upfirdn(r):
    return signal.upfirdn(r["filter"], r["input"], r["up"], r["down"]).tolist()


def resample(r):
    # The converter as a chain of library calls: windowed least-squares low-pass,
    # leading zeros to a whole output delay, up-filter-down, delay removed.
    up, down, x = r["up"], r["down"], np.asarray(r["input"], dtype=np.float64)
    larger = max(up, down)
    order = 20 * larger
    cutoff = 0.5 / larger
    h = signal.firls(order + 1, [0, 2 * cutoff, 2 * cutoff, 1], [1, 1, 0, 0], fs=2)
    h = h * up * signal.windows.kaiser(order + 1, 5.0)
    half = order // 2
    zeros = down - half % down
    h = np.concatenate([np.zeros(zeros), h])
    delay = (half + zeros) // down
    out_length = -(-len(x) * up // down)
    y = signal.upfirdn(h, x, up, down)
    y = np.concatenate([y, np.zeros(max(0, delay + out_length - len(y)))])
    return y[delay:delay + out_length].tolist()


def gaussian1d(r):
    x = np.asarray(r["input"], dtype=np.float64)
    return ndimage.gaussian_filter1d(x, r["sigma"], mode="reflect", truncate=4.0).tolist()


def gaussian2d(r):
    m = np.asarray(r["data"], dtype=np.float64).reshape(r["rows"], r["cols"])
    return ndimage.gaussian_filter(m, r["sigma"], mode="reflect", truncate=r["truncate"]).ravel().tolist()


def chi2sf(r):
    return [float(stats.chi2.sf(t, 1)) for t in r["values"]]


KINDS = {
    "firls": firls,
    "kaiser": kaiser,
    "upfirdn": upfirdn,
    "resample": resample,
    "gaussian1d": gaussian1d,
    "gaussian2d": gaussian2d,
    "chi2sf": chi2sf,
}


def main():
    requests = json.load(sys.stdin)
    answers = [KINDS[r["kind"]](r) for r in requests]
    json.dump(answers, sys.stdout)


if __name__ == "__main__":
    main()
