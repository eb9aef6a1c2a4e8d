#!/usr/bin/env python3
# One-sided power spectral density of framed, windowed signals by scipy and numpy, as a second
# opinion on the spectrogram worker. Reads a JSON list of requests on stdin and writes, per
# request, the frames' densities (bins 1 .. N/2, frame after frame) as JSON on stdout.
import json
import sys

import numpy as np
from scipy import signal


def density(r):
    x = np.asarray(r["samples"], dtype=np.float64)
    fs, n = r["rate"], r["window_size"]
    length = int(n * r["frame_percent"] / 100)
    overlap = int(n * r["overlap"] / 100)
    window = signal.get_window(r["window"].lower(), n, fftbins=False)
    if length == n:
        # Whole frames: scipy's own spectrogram, which does not double the Nyquist bin.
        _, _, sxx = signal.spectrogram(x, fs, window=window, nperseg=n, noverlap=overlap,
                                       detrend=False, scaling="density", mode="psd")
        sxx = sxx[1:, :]
        sxx[-1, :] *= 2
        return sxx.T.tolist()
    # Part-filled frames: the samples sit in the middle of the transform, zeros after them.
    weights = signal.get_window(r["window"].lower(), length, fftbins=False)
    hop = n - overlap
    offset = (n - length) // 2
    frames = (len(x) - n) // hop + 1
    out = []
    for j in range(frames):
        frame = np.zeros(n)
        frame[:length] = x[offset + j * hop: offset + j * hop + length]
        spectrum = np.fft.rfft(frame * window)
        out.append((2.0 * np.abs(spectrum[1:]) ** 2 / (fs * np.sum(weights ** 2))).tolist())
    return out


json.dump([density(r) for r in json.load(sys.stdin)], sys.stdout)
