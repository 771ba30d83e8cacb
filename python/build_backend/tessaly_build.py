"""PEP 517 backend for the Python module: CMake builds it with Debian's pybind11, the wheel is
packed here with the standard library only. There is no PyPI to fetch scikit-build from, so
pip runs this with --no-build-isolation (python3 -m build with --no-isolation).

config settings: build-dir=DIR keeps CMake's build directory there between runs (default: a
temporary one); build-type=TYPE (default Release)."""
import base64
import csv
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# What the module's CMake build reads; the sdist carries these and nothing else.
SDIST_PATHS = ["CMakeLists.txt", "pyproject.toml", "README.md", "cmake", "engine", "cli", "data", "python", "man",
               "packaging", "LICENSE"]


def _project():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _version():
    # The program's own version, from the root project() line, as the module reports it.
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"^project\(Tessaly VERSION ([0-9.]+)", f.read(), re.M)
    if not match:
        raise RuntimeError("no version in CMakeLists.txt's project() line")
    return match.group(1)


def _metadata():
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}"]
    if "license" in project:
        lines.append(f"License: {project['license']['text']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    for classifier in project.get("classifiers", []):
        lines.append(f"Classifier: {classifier}")
    lines.append("Description-Content-Type: text/markdown")
    with open(os.path.join(ROOT, project.get("readme", "README.md")), encoding="utf-8") as f:
        return "\n".join(lines) + "\n\n" + f.read()


def _dist_info():
    return f"{_project()['name']}-{_version()}.dist-info"


def _tag():
    # The extension is built for this interpreter only: cpXY-cpXY-platform.
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


def _cmake_build(build_dir, build_type):
    configure = ["cmake", "-S", ROOT, "-B", build_dir, f"-DCMAKE_BUILD_TYPE={build_type}",
                 f"-DPython3_EXECUTABLE={sys.executable}", "-DTESSALY_BUILD_UI=OFF",
                 "-DTESSALY_BUILD_TESTS=OFF", "-DTESSALY_BUILD_BENCH=OFF", "-DTESSALY_BUILD_PYTHON=ON"]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", build_dir, "--target", "tessaly_python", "--parallel", str(os.cpu_count() or 1)],
                   check=True, stdout=sys.stderr)
    module = os.path.join(build_dir, "python", "tessaly" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not os.path.exists(module):
        raise RuntimeError(f"CMake built no {module}: are python3-dev and pybind11-dev installed?")
    return module


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = os.path.join(metadata_directory, _dist_info())
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    settings = config_settings or {}
    build_type = settings.get("build-type", "Release")
    with tempfile.TemporaryDirectory(prefix="tessaly-wheel-") as scratch:
        build_dir = os.path.abspath(settings.get("build-dir") or scratch)
        module = _cmake_build(build_dir, build_type)
        with open(module, "rb") as f:
            module_bytes = f.read()
    with open(os.path.join(ROOT, "python", "tessaly.pyi"), "rb") as f:
        stub_bytes = f.read()

    dist_info = _dist_info()
    files = [
        (os.path.basename(module), module_bytes),
        ("tessaly.pyi", stub_bytes),
        (f"{dist_info}/METADATA", _metadata().encode()),
        (f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: tessaly_build\nRoot-Is-Purelib: false\n"
                                f"Tag: {_tag()}\n").encode()),
    ]
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, data in files:
        writer.writerow(_record_line(name, data))
    writer.writerow([f"{dist_info}/RECORD", "", ""])
    files.append((f"{dist_info}/RECORD", record.getvalue().encode()))

    name = f"{_project()['name']}-{_version()}-{_tag()}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for member, data in files:
            info = zipfile.ZipInfo(member, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if member.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{_project()['name']}-{_version()}"
    name = f"{base}.tar.gz"

    def keep(info):
        # Build directories and byte code left in the tree are not sources.
        parts = info.name.split("/")
        if any(p == "__pycache__" or p.startswith("build") and p != "build_backend" for p in parts[1:]):
            return None
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        return info

    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path in SDIST_PATHS:
            sdist.add(os.path.join(ROOT, path), arcname=f"{base}/{path}", filter=keep)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(data))
    return name
