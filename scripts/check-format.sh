#!/usr/bin/env bash
# Fails when a C++ file of the project is not in the house style
# (.clang-format). Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "format: all C++ files in the house style"
