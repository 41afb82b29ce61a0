"""The first step of both viewers on a video, every field as a numpy array,
from whichever corner_line_viewers the interpreter imports. Run as a
script by an installed package's interpreter (VIDEO OUT.npz: the arrays,
and the package's file and versions as JSON on standard output), imported
by the test for the in-tree module's own."""

import dataclasses
import importlib.metadata
import json
import sys

import numpy as np

DISTRIBUTION = "corner-line-viewers"


def first_steps(clv, video):
    """{"viewer.field" or "viewer.field.key": array} of each viewer's first step
    (key: a window's name, a measure's)."""
    arrays = {}
    for viewer, steps in (("pelmar", clv.pelmar_steps), ("sudrik", clv.sudrik_steps)):
        with steps(video, steps=1) as iterator:
            step = next(iterator)
        for field in dataclasses.fields(step):
            value = getattr(step, field.name)
            if isinstance(value, dict):
                arrays.update({f"{viewer}.{field.name}.{name}": np.asarray(item) for name, item in value.items()})
            else:
                arrays[f"{viewer}.{field.name}"] = np.asarray(value)
    return arrays


if __name__ == "__main__":
    import corner_line_viewers

    video, out = sys.argv[1:]
    np.savez(out, **first_steps(corner_line_viewers, video))
    print(json.dumps({"file": corner_line_viewers.__file__, "version": corner_line_viewers.__version__,
                      "metadata_version": importlib.metadata.version(DISTRIBUTION)}))
