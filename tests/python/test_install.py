"""`cmake --install` puts the module and its stub where Debian's interpreter looks for modules,
for the package's prefix and for the local one."""
import os
import subprocess
import sys
import sysconfig

import pytest

BUILD_DIR = os.environ.get("TESSALY_BUILD_DIR", "")
CMAKE = os.environ.get("TESSALY_CMAKE", "cmake")
VERSION_DIR = f"python{sys.version_info.major}.{sys.version_info.minor}"


@pytest.mark.parametrize("prefix,site", [
    ("/usr", "/usr/lib/python3/dist-packages"),
    ("/usr/local", f"/usr/local/lib/{VERSION_DIR}/dist-packages"),
])
def test_installed_where_the_interpreter_looks(prefix, site, tmp_path):
    if not BUILD_DIR:
        pytest.fail("run from ctest; missing TESSALY_BUILD_DIR")
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                   env=dict(os.environ, DESTDIR=str(tmp_path)), check=True, capture_output=True)
    staged = str(tmp_path) + site
    names = os.listdir(staged)
    assert "tessaly.pyi" in names
    assert "tessaly" + sysconfig.get_config_var("EXT_SUFFIX") in names
    # The directory is on Debian's interpreter's own path, and the staged copy imports and works.
    plain = subprocess.run([sys.executable, "-I", "-c", "import sys; print('\\n'.join(sys.path))"],
                           capture_output=True, text=True, check=True).stdout.split("\n")
    assert site in plain
    probe = subprocess.run([sys.executable, "-c", "import tessaly; print(tessaly.__file__); "
                            "print(tessaly.analyse(b'/nonexistent')['kind'])"],
                           env=dict(os.environ, PYTHONPATH=staged), capture_output=True, text=True, check=True)
    assert probe.stdout.split("\n")[:2] == [os.path.join(staged, "tessaly" + sysconfig.get_config_var("EXT_SUFFIX")),
                                            "missing"]
