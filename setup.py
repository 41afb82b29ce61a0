"""How pip builds corner_line_viewers: setuptools takes the pure Python files
from python/corner_line_viewers/, and the native module _native comes from
the project's own CMake build, configured for the package alone
(VIEWERS_PYTHON_ONLY) and for the interpreter pip runs under. See
pyproject.toml for why setuptools."""

import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent
# setuptools' own folder would be build/, the project's CMake build folder;
# its egg-info folder, python/: everything it writes goes here instead.
BUILD_BASE = "build-pip"
# Built as the project's default build is, so that the module computes what
# the in-tree module and the viewers compute.
CMAKE_BUILD_TYPE = "RelWithDebInfo"
NATIVE_TARGET = "_native"


def project_version():
    """CMake's project VERSION in CMakeLists.txt: the one place it is written."""
    path = SOURCE_DIR / "CMakeLists.txt"
    found = re.search(r"^project\(\s*\w+\s+VERSION\s+(\d+(?:\.\d+)*)\b", path.read_text(), re.MULTILINE)
    if found is None:
        raise RuntimeError(f"{path}: no project(NAME VERSION X.Y.Z ...) found")
    return found.group(1)


class CMakeModule(Extension):
    """A module that CMake's target of the same name builds."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    """Configures and builds the project with CMake, kept in setuptools'
    temporary folder so that a second run compiles only what changed;
    CMAKE_BUILD_PARALLEL_LEVEL sets the jobs, as for any CMake build."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("cmake not found: building corner_line_viewers needs CMake (Debian's cmake)")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run([cmake, "-S", str(SOURCE_DIR), "-B", str(build_dir), f"-DCMAKE_BUILD_TYPE={CMAKE_BUILD_TYPE}",
                        "-DVIEWERS_PYTHON_ONLY=ON", f"-DVIEWERS_PYTHON={sys.executable}"], check=True)
        build = [cmake, "--build", str(build_dir), "--target", ext.target]
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        subprocess.run(build, check=True)
        # pybind11 names the module with the interpreter's own suffix, as
        # setuptools does.
        built = build_dir / "python" / "corner_line_viewers" / (ext.target + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            raise RuntimeError(f"{built}: CMake's build did not make the module")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))
        # The debugging symbols stay in CMake's build; the wheel carries the
        # code alone, as the .deb does.
        strip = shutil.which("strip")
        if strip is not None:
            subprocess.run([strip, "--strip-debug", str(target)], check=True)


(SOURCE_DIR / BUILD_BASE).mkdir(exist_ok=True)
setup(version=project_version(),
      ext_modules=[CMakeModule("corner_line_viewers._native", NATIVE_TARGET)],
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}})
