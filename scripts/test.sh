#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Extra arguments go to ctest (for example: -L device).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing
configure_and_build
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
exec dbus-run-session -- ctest --output-on-failure --parallel "$(nproc)" "$@"
