"""The package as pip builds it: a wheel built from a copy of the source tree
and installed into a fresh venv, and `pip install .` into another, each
imported from outside the tree, saying the project's version, working
the first step of both viewers exactly as the in-tree module does, with
every file of the package's sources (its sub-packages and their data),
serving the explorer's page as the in-tree one does, and giving the
commands viewer-explore and viewer-batch in the venv's bin/."""

import hashlib
import json
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import corner_line_viewers as clv
from first_steps import first_steps

SOURCE_DIR = Path(__file__).resolve().parents[2]
PACKAGE_SOURCES = SOURCE_DIR / "python" / "corner_line_viewers"
PROBE = Path(__file__).resolve().with_name("first_steps.py")
DEBIAN_PYTHON = "/usr/bin/python3"
# The jobs of CMake's build inside pip where the caller set none: the
# machine is shared with the other suites.
BUILD_JOBS = 6
# What the copy leaves out where the tree is no git checkout.
NOT_SOURCES = shutil.ignore_patterns(".git", "build", "build-*", "dist", "*.egg-info", "__pycache__")


def copy_sources(folder):
    """The source tree as git sees it (tracked files, and new ones it does not
    ignore), or the tree without its build folders where it is no checkout."""
    listed = subprocess.run(["git", "-C", str(SOURCE_DIR), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(SOURCE_DIR, folder, ignore=NOT_SOURCES)
        return folder
    for name in filter(None, listed.stdout.decode().split("\0")):
        source = SOURCE_DIR / name
        if source.is_file():  # a file deleted but not yet committed is listed too
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, folder / name)
    return folder


def clean_environment():
    """This run's environment without what points Python at the build's own
    package, so that only the installed one can be imported."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(min(BUILD_JOBS, os.cpu_count() or 1)))
    return env


def run(command, cwd):
    done = subprocess.run([str(c) for c in command], cwd=cwd, env=clean_environment(), capture_output=True, text=True)
    assert done.returncode == 0, f"{' '.join(map(str, command))}:\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}"
    return done.stdout


def make_venv(folder):
    """A venv of Debian's Python that sees Debian's numpy; returns its python."""
    run([DEBIAN_PYTHON, "-m", "venv", "--system-site-packages", folder], cwd=folder.parent)
    return folder / "bin" / "python"


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """{"wheel": python, "source": python}: one venv with the wheel pip built,
    one with `pip install .`, the second reusing the first's CMake build."""
    root = tmp_path_factory.mktemp("pip")
    sources = copy_sources(root / "sources")
    dist = root / "dist"
    wheel_python = make_venv(root / "wheel-venv")
    run([wheel_python, "-m", "pip", "wheel", sources, "--no-build-isolation", "--no-deps", "-w", dist], cwd=root)
    wheels = list(dist.glob("*.whl"))
    assert len(wheels) == 1, wheels
    assert wheels[0].name.startswith(f"corner_line_viewers-{clv.__version__}-"), wheels[0].name
    run([wheel_python, "-m", "pip", "install", "--no-index", "--no-deps", wheels[0]], cwd=root)
    source_python = make_venv(root / "source-venv")
    run([source_python, "-m", "pip", "install", "--no-index", "--no-build-isolation", sources], cwd=root)
    return {"wheel": wheel_python, "source": source_python}


@pytest.mark.parametrize("way", ["wheel", "source"])
def test_the_installed_package_works_a_step_as_the_build_does(way, installed, scenes, tmp_path):
    python = installed[way]
    out = tmp_path / "steps.npz"
    # From a folder outside the tree, and isolated: nothing but the venv's
    # own paths (and Debian's, for numpy) is searched.
    found = json.loads(run([python, "-I", PROBE, scenes["plain"], out], cwd=tmp_path))
    venv = python.parent.parent
    assert Path(found["file"]).resolve().is_relative_to(venv.resolve()), (way, found["file"])
    assert found["version"] == found["metadata_version"] == clv.__version__, (way, found)
    expected = first_steps(clv, scenes["plain"])
    with np.load(out) as got:
        assert sorted(got.files) == sorted(expected), way
        for name, array in expected.items():
            # An empty measure (NaN) is the same as another.
            assert got[name].dtype == array.dtype and np.array_equal(got[name], array,
                                                                     equal_nan=array.dtype.kind == "f"), f"{way}: {name}"


# Each file of the explorer's page by name, as the interpreter's package
# makes it: the export's page from the module, the explorer's own files.
PAGE_FILES = """
import hashlib, json
from corner_line_viewers.explore.server import page_files
print(json.dumps({name: hashlib.sha256(data).hexdigest() for name, data in page_files().items()}))
"""


@pytest.mark.parametrize("way", ["wheel", "source"])
def test_the_installed_explorer_serves_the_page_the_build_does(way, installed, tmp_path):
    from corner_line_viewers.explore.server import page_files
    expected = {name: hashlib.sha256(data).hexdigest() for name, data in page_files().items()}
    assert json.loads(run([installed[way], "-I", "-c", PAGE_FILES], cwd=tmp_path)) == expected, way


# Each command pip installs, and what its usage (the first paragraph of its
# --help) starts with and holds.
USAGES = {"viewer-explore": ("usage: viewer-explore ", "{pelmar,sudrik}"),
          "viewer-batch": ("usage: ", "{pelmar,sudrik} OUTDIR VIDEO")}


@pytest.mark.parametrize("way", ["wheel", "source"])
@pytest.mark.parametrize("command", sorted(USAGES))
def test_the_venv_has_the_commands(way, command, installed, tmp_path):
    starts, holds = USAGES[command]
    script = installed[way].parent / command
    assert script.is_file() and os.access(script, os.X_OK), f"{way}: no {script}"
    # Run by its path, from outside the tree, with only the venv's interpreter
    # to find the package: PATH is the system's.
    env = dict(clean_environment(), PATH="/usr/bin:/bin")
    done = subprocess.run([str(script), "--help"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{way}: {command} --help: {done.returncode}\n{done.stderr[-2000:]}"
    usage = " ".join(done.stdout.split("\n\n")[0].split())
    assert usage.startswith(starts) and holds in usage, f"{way}: {command} --help:\n{done.stdout[:600]}"


def package_files(folder):
    """Every file of a package's folder but Python's compiled ones, by its
    path inside the folder."""
    return {p.relative_to(folder).as_posix() for p in Path(folder).rglob("*")
            if p.is_file() and "__pycache__" not in p.parts}


@pytest.mark.parametrize("way", ["wheel", "source"])
def test_the_installed_package_has_every_file_of_its_sources_and_runs_the_batch(way, installed, tmp_path):
    python = installed[way]
    where = run([python, "-I", "-c", "import corner_line_viewers; print(corner_line_viewers.__file__)"], cwd=tmp_path)
    missing = package_files(PACKAGE_SOURCES) - package_files(Path(where.strip()).parent)
    assert not missing, f"{way}: not installed: {sorted(missing)}"
    usage = run([python, "-I", "-m", "corner_line_viewers.batch", "--help"], cwd=tmp_path)
    assert usage.startswith("usage: python3 -m corner_line_viewers.batch"), f"{way}: {usage[:300]}"
