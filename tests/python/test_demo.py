"""The Python demo writes its pictures and summary, on a small image."""

import importlib.util
import os

from PIL import Image

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "python", "demo",
                    "shape_prior_demo.py")


def test_the_demo_writes_its_pictures(tmp_path, capsys):
    spec = importlib.util.spec_from_file_location("shape_prior_demo", DEMO)
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    out = demo.main(str(tmp_path), n=64, iterations=100)
    printed = capsys.readouterr().out.splitlines()
    assert [line[:5] for line in printed if line.startswith("[")] == \
        ["[1/5]", "[2/5]", "[3/5]", "[4/5]", "[5/5]"]
    with Image.open(tmp_path / "segmentation.png") as pic:
        # three labelled panels of 2 x 64 columns and rows with two gaps of 8
        assert pic.size == (3 * 128 + 2 * 8, 128) and pic.mode == "RGB"
    with Image.open(tmp_path / "modes.png") as pic:
        assert pic.size[0] > 0
    with Image.open(tmp_path / "segmentation.gif") as gif:
        # the start and a frame every 25 of the 100 iterations, kept by the output function
        assert gif.n_frames == 5 and out["frames"] == 4
    summary = (tmp_path / "summary.txt").read_text()
    assert "all three forces:      %.3f" % out["dice_full"] in summary
    assert 0 <= out["dice_boundary"] <= 1 and 0 <= out["dice_full"] <= 1


def test_the_readme_quick_start_runs_as_written(capsys):
    import numpy as np
    import ostrel
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    section = readme.split("### Python quick start", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    scope = {}
    exec(compile(code, "README quick start", "exec"), scope)
    assert capsys.readouterr().out.startswith("400 ")
    rows, cols = np.mgrid[0:150, 0:200]
    truth = ((cols - 120) / 20) ** 2 + ((rows - 70) / 12) ** 2 <= 1
    assert ostrel.dice(scope["result"].mask, truth) >= 0.9
