"""The Dask example of docs/python.md, on a LocalCluster of two workers: a folder of captures
guessed, wrapped and summarised, each output the command line's own."""

import json
import os
import subprocess

import numpy as np
import pytest


TOOL = os.environ.get("WAVWRAP", "")


def wrap_one(path, folder):
    """What each worker does with one capture, its results as values: the guess; where it is
    sure, the wrap and a summary of what was written; where not, the candidates."""
    import wavwrap

    guess = wavwrap.guess(path)
    summary = {"file": path, "layout": str(guess.layout), "sure": guess.sure}
    if not guess.sure:
        return dict(summary, candidates=[str(c.layout) for c in guess.candidates[:2]])
    out = os.path.join(folder, os.path.basename(path).rsplit(".", 1)[0] + ".wav")
    wavwrap.wrap(path, out, 48000, format=guess.layout.format, channels=guess.layout.channels)
    info = wavwrap.info(out)
    return dict(summary, output=out, frames=info["frames"], seconds=info["duration"])


def test_a_folder_on_a_local_cluster_of_two_workers(tmp_path):
    distributed = pytest.importorskip("distributed")
    if not TOOL:
        pytest.skip("WAVWRAP (the command line built beside the module) is not set")
    captures, outputs, references = (tmp_path / n for n in ("captures", "out", "ref"))
    for folder in (captures, outputs, references):
        folder.mkdir()
    t = np.arange(24000)
    rng = np.random.default_rng(1)
    paths = []
    for i in range(40):
        tone = 0.5 * np.sin(2 * np.pi * (300 + 37 * i) * t / 48000) + rng.normal(0, 0.05, t.size)
        other = 0.5 * np.cos(2 * np.pi * 700 * t / 48000) + rng.normal(0, 0.05, t.size)
        data = (tone * 20000).astype("<i2") if i % 2 else np.stack([tone, other], 1).astype("<f4")
        path = captures / f"take{i:02}.raw"
        data.tofile(path)
        paths.append(str(path))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        results = client.gather(client.map(wrap_one, paths, folder=str(outputs)))
    assert [r["file"] for r in results] == paths
    for r in results:
        said = json.loads(subprocess.run([TOOL, "--guess", "--json", r["file"]], check=True,
                                         capture_output=True).stdout)
        assert r["sure"] == said["sure"] and r["layout"].startswith(f"{said['format']}, ")
        if not r["sure"]:
            assert "output" not in r and r["candidates"]
            continue
        reference = references / os.path.basename(r["output"])
        subprocess.run([TOOL, "-f", said["format"], "-c", str(said["channels"]), r["file"],
                        reference, "48000"], check=True, capture_output=True)
        with open(r["output"], "rb") as a, open(reference, "rb") as b:
            assert a.read() == b.read(), r
        assert r["seconds"] == 0.5 and r["frames"] == 24000
    assert sum(r["sure"] for r in results) >= 10  # the 16-bit mono tones are sure
    assert sorted(os.listdir(outputs)) == sorted(os.path.basename(r["output"])
                                                 for r in results if r["sure"])
