# Shared by scripts/run and scripts/test: the Debian packages the build needs, installed when
# missing, and the build itself.

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages for building and running on Linux.
QV_BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libsdl2-dev)
# Packages the program uses at run time on top: the desktop's file chooser for the disc dialog.
QV_RUN_PACKAGES=(zenity)
# Packages the test suite needs on top.
QV_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb x11-apps)
# Packages of the Windows build and its tests: the mingw-w64 cross compiler (posix threads),
# GoogleTest's sources to build for Windows, wine to run the programs, and a sound server whose
# silent output device gives wine's Core Audio a device to play to.
QV_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest wine64 pulseaudio)

qv_install() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# qv_build DIR [cmake options...]: configures and builds into DIR below the checkout.
qv_build() {
    local dir=$1
    shift
    cmake -S "$QV_ROOT" -B "$QV_ROOT/$dir" -G Ninja "$@" >/dev/null
    cmake --build "$QV_ROOT/$dir"
}
