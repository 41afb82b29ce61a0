"""Every path argument of the package as open() takes paths: str, bytes and
os.PathLike, names that are not UTF-8 as bytes or as os.fsdecode gives them;
a NUL is ValueError, what is no path TypeError."""

import os
import pickle
import shutil
from pathlib import Path

import pytest

import corner_line_viewers as clv
from conftest import read_csv


class BytesPath:
    """An os.PathLike that gives bytes, as os.DirEntry of a bytes scan does."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# The forms of one path, from its file system bytes.
FORMS = {
    "str": os.fsdecode,
    "bytes": lambda b: b,
    "pathlib": lambda b: Path(os.fsdecode(b)),
    "bytes pathlike": BytesPath,
}

# Each path argument: what a call with the video (and an output folder) gives.
CALLS = {
    "pelmar_steps": lambda video, folder: len(list(clv.pelmar_steps(video))),
    "sudrik_steps": lambda video, folder: len(list(clv.sudrik_steps(video))),
    "export": lambda video, folder: clv.export("sudrik", video, folder)["steps"],
}


@pytest.fixture(scope="module")
def odd_names(scenes, tmp_path_factory):
    """The plain scene under a folder and a file name that are not UTF-8."""
    folder = os.fsencode(tmp_path_factory.mktemp("names")) + b"/clips-\xff"
    os.mkdir(folder)
    video = folder + b"/cam\xfe.mp4"
    shutil.copyfile(scenes["plain"], video)
    return folder, video


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("form", FORMS)
def test_every_form_of_a_path_reaches_the_same_file(call, form, odd_names, scenes):
    folder, video = odd_names
    out = folder + f"/out-{call}-{form.replace(' ', '-')}".encode()
    plain_out = out + b"-plain"
    assert CALLS[call](FORMS[form](video), FORMS[form](out)) == CALLS[call](scenes["plain"], os.fsdecode(plain_out)) > 0
    if call == "export":
        # The folder asked for, not one named after the value's repr.
        assert os.path.isdir(out), os.listdir(folder)
        assert read_csv(os.fsdecode(out + b"/steps.csv")) == read_csv(os.fsdecode(plain_out + b"/steps.csv"))
        assert not [n for n in os.listdir(folder) if n.startswith(b"b'") or n.startswith(b"PosixPath")]


def test_a_bytes_outdir_is_the_folder_it_names(scenes, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    out = os.fsencode(tmp_path / "data" / "out")
    assert clv.export("pelmar", os.fsencode(scenes["plain"]), out)["status"] == 0
    assert os.listdir(tmp_path) == ["data"], "written into a folder named after the bytes' repr"
    assert os.path.isfile(out + b"/steps.csv")


def test_a_missing_file_named_in_bytes_is_named_in_the_message(odd_names):
    folder, _ = odd_names
    missing = folder + b"/gone\xfd.mp4"
    for steps in (clv.pelmar_steps, clv.sudrik_steps):
        with pytest.raises(OSError) as raised:
            steps(missing)
        assert str(raised.value) == f"{steps.__name__}: cannot read {os.fsdecode(missing)}"


# A NUL cuts a C string: the file before it must not be what is opened.
@pytest.mark.parametrize("call, argument", [(c, "video") for c in CALLS] + [("export", "folder")])
@pytest.mark.parametrize("form", ["str", "bytes"])
def test_a_path_with_a_nul_is_valueerror_as_open_says(call, argument, form, scenes, tmp_path):
    video, folder = os.fsencode(scenes["plain"]), os.fsencode(tmp_path / "out")
    if argument == "video":
        video += b"\0/etc/passwd"
    else:
        folder += b"\0/etc"
    with pytest.raises(ValueError, match="embedded null byte"):
        CALLS[call](FORMS[form](video), FORMS[form](folder))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("call, argument", [(c, "video") for c in CALLS] + [("export", "folder")])
@pytest.mark.parametrize("value", [3, None, 2.5, ["clip.mp4"]])
def test_what_is_no_path_is_typeerror(call, argument, value, scenes, tmp_path):
    video, folder = scenes["plain"], str(tmp_path / "out")
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object"):
        CALLS[call](value if argument == "video" else video, value if argument == "folder" else folder)
    assert os.listdir(tmp_path) == []


# Each call that reads a video, the error it raises for one that cannot be
# read, and the function its message names.
UNREADABLE = [
    (lambda video, folder: clv.pelmar_steps(video), OSError, "pelmar_steps"),
    (lambda video, folder: clv.sudrik_steps(video), OSError, "sudrik_steps"),
    (lambda video, folder: clv.open(video), OSError, "open"),
    (lambda video, folder: clv.export("pelmar", video, folder), clv.ExportError, "export"),
    (lambda video, folder: clv.export("sudrik", video, folder), clv.ExportError, "export"),
]


@pytest.mark.parametrize("call, error, function", UNREADABLE)
def test_a_video_that_cannot_be_read_is_named_in_the_words_of_the_function_called(call, error, function, tmp_path):
    missing = tmp_path / "gone.mp4"
    with pytest.raises(error) as raised:
        call(missing, tmp_path / "out")
    assert str(raised.value) == f"{function}: cannot read {missing}", function


def test_an_export_that_fails_raises_exporterror_with_its_status_and_summary(tmp_path):
    missing = tmp_path / "gone.mp4"
    with pytest.raises(clv.ExportError) as raised:
        clv.export("sudrik", missing, tmp_path / "out")
    failure = raised.value
    assert isinstance(failure, OSError) and "ExportError" in clv.__all__
    assert failure.status == 1
    assert failure.summary["status"] == 1 and failure.summary["error"] == str(failure)
    assert (failure.summary["steps"], failure.summary["totals"]) == (0, {"edge_pixels": 0, "lines": 0})
    again = pickle.loads(pickle.dumps(failure))  # as a Dask task's exception travels
    assert (type(again), str(again), again.status, again.summary) == (clv.ExportError, str(failure), 1,
                                                                     failure.summary)


def test_a_folder_that_holds_files_is_refused_in_keyword_words(scenes, tmp_path):
    # The path itself holds the option's words: they stay as they are.
    out = tmp_path / "out --force writes into it"
    out.mkdir()
    (out / "mine.txt").write_text("mine\n")
    with pytest.raises(clv.ExportError) as raised:
        clv.export("sudrik", scenes["plain"], out)
    assert str(raised.value) == f"export: {out} holds files already; force=True writes into it"
    assert clv.export("sudrik", scenes["plain"], out, force=True, steps=1)["status"] == 0


@pytest.mark.parametrize("viewer, steps", [("sudrik", 13), ("pelmar", 3)])
def test_a_start_past_the_videos_last_step_writes_nothing_and_says_so_in_keyword_words(viewer, steps, scenes,
                                                                                        tmp_path):
    # The video's name itself holds the option's words: they stay as they are.
    video = tmp_path / "clip; --from 99 starts past its end.mp4"
    shutil.copyfile(scenes["plain"], video)
    out = tmp_path / "made" / "out"
    for start in (steps + 1, 10**6):
        with pytest.raises(clv.ExportError) as raised:
            clv.export(viewer, video, out, start=start)
        assert str(raised.value) == f"export: {video} has {steps} steps; start={start} starts past its end"
        assert (raised.value.status, raised.value.summary["steps"]) == (1, 0)
        assert not (tmp_path / "made").exists(), "a folder left"
    with pytest.raises(ValueError, match="a step is a whole number of at least 1"):
        clv.export(viewer, video, out, start=0)
    done = clv.export(viewer, video, out, start=steps)  # the last step itself is written
    assert done["steps"] == 1 and [row["step"] for row in read_csv(out / "steps.csv")] == [str(steps)]
