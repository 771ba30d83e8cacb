#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run FILE   installs what is missing, builds, opens the window on FILE
#   ./build.sh test       installs what is missing, builds, runs every test
#   ./build.sh cli ARGS   builds and runs tessaly-cli with ARGS
#   ./build.sh windows    cross-builds tessaly-cli.exe (x86_64 and i686) and a zip of both
#   ./build.sh windows-test  the Windows build under Wine against the Linux build
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${TESSALY_BUILD_DIR:-$here/build}"

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pefile llvm
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
          fonts-wqy-zenhei xvfb xauth clang-14 libclang-rt-14-dev qt6-translations-l10n
          g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 zip
          pybind11-dev python3-dev python3-pytest python3-dask python3-distributed parallel
          libyara-dev yara pev liburing-dev libssl-dev osslsigncode
          golang-go rustc libstd-rust-dev-windows mono-mcs nsis lld hyperfine file
          lintian desktop-file-utils appstream man-db python3-venv python3-build zsh libsqlite3-dev sqlite3 python3-jsonschema
          libtlsh-dev ssdeep nim
          fp-compiler-3.2.2 fpc-source-3.2.2 gfortran-mingw-w64-x86-64-win32 gnat-mingw-w64-x86-64-win32)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)"
}

# Whether this kernel runs i386 programs at all: a 84-byte static i386 ELF that only exits 0
# (mov eax,1; xor ebx,ebx; int 0x80). Some virtual machines' kernels refuse every one of them.
ia32_status() {
    local probe
    probe="$(mktemp)"
    /usr/bin/python3 - "$probe" <<'PY'
import struct, sys
code = bytes([0xb8, 1, 0, 0, 0, 0x31, 0xdb, 0xcd, 0x80])
base, size = 0x08048000, 52 + 32 + 9
elf = struct.pack("<16sHHIIIIIHHHHHH", b"\x7fELF\x01\x01\x01" + bytes(9), 2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
elf += struct.pack("<8I", 1, 0, base, base, size, size, 5, 0x1000)
open(sys.argv[1], "wb").write(elf + code)
PY
    chmod +x "$probe"
    if "$probe" 2>/dev/null; then echo "the kernel runs i386 programs"
    else echo "this kernel does not run i386 programs: exec format error"; fi
    rm -f "$probe"
}

# 32-bit Wine for the i686 build: Debian's wine32 is an i386 package, so the i386 architecture
# is added first. Where the kernel cannot run i386 programs it could never start: not installed.
install_wine32() {
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" && return 0
    local status
    status="$(ia32_status)"
    if [ "$status" != "the kernel runs i386 programs" ]; then
        echo "wine32:i386 not installed: $status." >&2
        return 0
    fi
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine32:i386
}

# tessaly-cli.exe for Windows: mingw-w64 (posix threads), static, engine and CLI only.
windows_build() {
    local arch dir
    for arch in x86_64 i686; do
        dir="$here/build-windows"
        [ "$arch" = x86_64 ] || dir="$here/build-windows-$arch"
        cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-$arch.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_UI=OFF -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF >/dev/null
        cmake --build "$dir" -j "$(nproc)" --target tessaly-cli
        cp "$dir/cli/tessaly-cli.exe" "$dir/tessaly-cli.exe"
    done
    local stage="$here/build-windows/zip/tessaly-cli-windows"
    rm -rf "$here/build-windows/zip" "$here/build-windows/tessaly-cli-windows.zip"
    mkdir -p "$stage/x86_64" "$stage/i686"
    cp "$here/build-windows/tessaly-cli.exe" "$stage/x86_64/"
    cp "$here/build-windows-i686/tessaly-cli.exe" "$stage/i686/"
    cp "$here/README.md" "$stage/"
    (cd "$here/build-windows/zip" && zip -qrX ../tessaly-cli-windows.zip tessaly-cli-windows)
    echo "$here/build-windows/tessaly-cli-windows.zip"
}

# The Windows build under Wine against the Linux build; WineHelper.exe holds files and makes
# wide names for it.
windows_test() {
    windows_build
    cmake --build "$build" -j "$(nproc)" --target tessaly-cli pe_fixtures write_hostile_fixtures
    x86_64-w64-mingw32-gcc-posix -O1 -municode -static -o "$here/build-windows/WineHelper.exe" \
        "$here/tests/wine/WineHelper.c"
    local exes="$here/build-windows/tessaly-cli.exe"
    # The i686 build needs 32-bit Wine (wine32:i386), and so a kernel that runs i386 programs.
    if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
        exes="$exes:$here/build-windows-i686/tessaly-cli.exe"
    elif [ -x /usr/lib/wine/wine ]; then
        echo "32-bit Wine is installed but does not start ($(ia32_status)): the i686 build is built but not run." >&2
        # Debian's wine wrapper prefers the 32-bit loader whenever it is installed.
        export WINE="${WINE:-/usr/lib/wine/wine64}"
    else
        echo "No 32-bit Wine (wine32:i386; $(ia32_status)): the i686 build is built but not run." >&2
    fi
    TESSALY_CLI="$build/cli/tessaly-cli" TESSALY_CLI_EXE="$exes" \
        TESSALY_FIXTURE_DIR="$build/tests/fixtures" TESSALY_WINE_HELPER="$here/build-windows/WineHelper.exe" \
        TESSALY_HOSTILE_WRITER="$build/tests/hostile/write_hostile_fixtures" \
        /usr/bin/python3 "$here/tests/wine/wine_cli_test.py"
}

cmd="${1:-}"
[ $# -gt 0 ] && shift
case "$cmd" in
    run)
        install_missing
        configure_and_build
        if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" = "" ]; then
            echo "No display: starting the window under Xvfb." >&2
            exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/ui/tessaly" "$@"
        fi
        exec "$build/ui/tessaly" "$@"
        ;;
    test)
        install_missing
        configure_and_build
        ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
        ;;
    cli)
        install_missing
        configure_and_build
        exec "$build/cli/tessaly-cli" "$@"
        ;;
    windows)
        install_missing
        windows_build
        ;;
    windows-test)
        install_missing
        install_wine32
        cmake -S "$here" -B "$build" -G Ninja >/dev/null
        windows_test
        ;;
    *)
        echo "usage: $0 run FILE | test | cli ARGS... | windows | windows-test" >&2
        exit 2
        ;;
esac
