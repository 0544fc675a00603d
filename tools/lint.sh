#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Fails on any finding of the project's linters: clang-tidy, clang-format, shellcheck and pyflakes.
#
# usage: tools/lint.sh BUILD_DIR
#
# BUILD_DIR is a native build configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/lint.sh BUILD_DIR}

clang-tidy --quiet -p "$build" src/*.cpp tests/*.cpp
clang-format --dry-run --Werror src/*.cpp src/*.h tests/*.cpp bench/*.c
shellcheck .ci/run tools/*.sh tests/*.sh
pyflakes3 tests/*.py bench/*.py
echo "lint: no findings"
