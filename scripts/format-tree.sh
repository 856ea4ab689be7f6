#!/usr/bin/env bash
# Lays out the whole tree at once: every C++ file that scripts/check-cpp-format.sh covers as clang-format writes it,
# every front-end file that scripts/check-frontend-format.sh covers as Prettier writes it, after emptying the lists
# of files that waited for this (.clang-format-ignore, the last block of frontend/.prettierignore). It commits
# nothing: the result is meant to be one commit of its own, with no other change, checked by `make test` first.
#   scripts/format-tree.sh [ROOT]   (ROOT: default, the clone this script is in; its work tree must be clean, so
#                                    that the commit holds the layout alone)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd -P)
root=$(cd "${1:-$repo}" && pwd -P)
format=clang-format-19
prettier="$repo/frontend/node_modules/.bin/prettier"
if ! command -v "$format" >/dev/null || [[ ! -x $prettier ]]; then
  echo "format-tree: $format or prettier is not installed: run scripts/install-deps.sh" >&2
  exit 2
fi
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1 && [[ -n $(git status --porcelain) ]]; then
  echo "format-tree: the work tree has changes; commit or stash them first, so that the layout is a commit alone" >&2
  exit 1
fi

# The waiting lists go first, so that the formatters no longer pass their files over.
rm -f .clang-format-ignore
marker='# The files that keep their older layout'
if grep -q "^$marker" frontend/.prettierignore; then
  # The block runs from its comment to the end of the file.
  sed -i "/^$marker/,\$d" frontend/.prettierignore
fi

jobs=$(nproc)
((jobs > 3)) && jobs=3
"$repo/scripts/check-cpp-format.sh" --list "$root" | tr '\n' '\0' | xargs -0 -r -n 50 -P "$jobs" "$format" -i
(cd frontend && "$prettier" --write --log-level warn .)

echo "format-tree: $(git diff --shortstat 2>/dev/null || true)"
echo "format-tree: check it with make test, then commit it alone"
