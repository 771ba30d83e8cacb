#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run FILE   installs what is missing, builds, opens the window on FILE
#   ./build.sh test       installs what is missing, builds, runs every test
#   ./build.sh cli ARGS   builds and runs tessaly-cli with ARGS
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${TESSALY_BUILD_DIR:-$here/build}"

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pefile llvm
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
          fonts-wqy-zenhei xvfb xauth clang-14 libclang-rt-14-dev qt6-translations-l10n)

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
    *)
        echo "usage: $0 run FILE | test | cli ARGS..." >&2
        exit 2
        ;;
esac
