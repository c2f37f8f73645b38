#!/usr/bin/env bash
# Installs what is missing, builds, and starts the system.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing
configure_and_build
echo
echo "Built in $BUILD_DIR."
echo "The host stand-in and the two programs are not built yet: this build provides the libraries and their tests"
echo "(run scripts/test.sh)."
