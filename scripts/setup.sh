# Shared set-up of run.sh and test.sh: installs the Debian packages that are missing, then configures and builds.
# Sourced, not run. BUILD_DIR may be set by the caller.

PACKAGES=(cmake ninja-build g++ ccache qt6-base-dev libqt6sql6-sqlite libgtest-dev libgmock-dev libbenchmark-dev
          dbus-daemon python3-aiosmtpd openssl fonts-liberation sqlite3 libsqlite3-dev
          libicu-dev xvfb xdotool at-spi2-core)

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure() {
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        echo "Configuring the build in $BUILD_DIR"
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
}

# build [targets...]: builds the targets given, or everything (the tests too) without any. Ninja numbers each step
# ("[12/236]"), so the terminal shows how far the build is.
build() {
    local what="everything (the programs and every test)"
    [ $# -gt 0 ] && what="$*"
    echo "Building $what in $BUILD_DIR on $(nproc) cores; each step is numbered (done/all) as it goes, and a first" \
         "build takes a while."
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" ${1:+--target "$@"}
}

configure_and_build() {
    configure
    build "$@"
}
