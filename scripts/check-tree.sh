#!/usr/bin/env bash
# Checks of the source tree itself, run by `make test`.
#   - no symbolic link may point outside the repository (a clone elsewhere would break).
#   - includes follow the layers: every component sees the repository root as an
#     include folder, so nothing but this check stops a header-only include from
#     reaching up a layer.
#       base/    includes only base/
#       litedb/  includes only base/ and litedb/
#       core/    includes only base/ and core/; core/diz_db/ (the peer's database)
#                may also include litedb/
#     and the CMakeLists.txt of those folders name no library of a layer they may
#     not include (core_*, litedb_*, quelb_app).
#   - in app/, only the command layer (app/commands/), the transport in front of
#     it (app/server/) and the program's entry (app/main.cpp) include
#     app/commands/; every other component answers its own errors and records,
#     which the command layer translates. Tests count as code of the folder that
#     holds them, so a test of the commands lives in app/commands/tests/. The
#     build files of the other app/ folders do not name app_commands.
#   - app/platform/ (the operating-system services) sits below every other app/
#     component: from app/ it includes only app/platform/, the program's icon
#     (app/icon/) and the version constant (app/version.hpp), and its build file
#     names no other app/ library. The state, the commands and the program hand
#     it plain values.
#   - a header in a detail/ folder is used only inside the folder that holds it:
#     base/detail/tasks.hpp may be included from base/ alone.
#
# Usage: check-tree.sh [root]   (default: the repository this script is in)
# A root that is not a git work tree is checked file by file as found.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd -P)
cd "$root"
status=0

list_files() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . \( -name build -o -name node_modules -o -name .git \) -prune -o \( -type f -o -type l \) -printf '%P\0'
  fi
}

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(list_files)

for f in "${files[@]}"; do
  [[ -L "$f" ]] || continue
  target=$(readlink -f -- "$f" || true)
  case "$target" in
    "$root"/*) ;;
    *) echo "check-tree: $f points outside the repository (${target:-dangling})" >&2; status=1 ;;
  esac
done

# Sets REPLY to the path with "." and ".." folded: "a/./b/../c" -> "a/c"; a path
# that climbs above the root keeps a leading "..". (No subshells: this runs for
# every include.)
normalize() {
  local -a parts out=()
  local part
  IFS=/ read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    case "$part" in
      "" | .) ;;
      ..) if ((${#out[@]} > 0)) && [[ ${out[-1]} != .. ]]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  REPLY="${out[*]}"
}

# Sets REPLY to the top folders an include from `file` may reach, as a pattern
# (empty: no rule).
allowed_tops() {
  case "$1" in
    base/*) REPLY="base" ;;
    litedb/*) REPLY="base|litedb" ;;
    core/diz_db/*) REPLY="base|core|litedb" ;;
    core/*) REPLY="base|core" ;;
    *) REPLY="" ;;
  esac
}

# Whether `file` may use the command layer: the layer itself, the transport in
# front of it, and the program's entry with its build file.
may_use_commands() {
  case "$1" in
    app/commands/* | app/server/* | app/main.cpp | app/CMakeLists.txt) return 0 ;;
    *) return 1 ;;
  esac
}

# What app/platform/ may include from app/.
platform_may_include() {
  case "$1" in
    app/platform/* | app/icon/* | app/version.hpp) return 0 ;;
    *) return 1 ;;
  esac
}

sources=()
for f in "${files[@]}"; do
  case "$f" in
    frontend/*) continue ;;
  esac
  case "$f" in
    *.hpp | *.cpp | *.h | *.inc | *.ipp) [[ -f "$f" && ! -L "$f" ]] && sources+=("$f") ;;
  esac
done

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
if ((${#sources[@]} > 0)); then
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    [[ "$text" =~ $include_re ]] || continue
    quote=${BASH_REMATCH[1]}
    name=${BASH_REMATCH[2]}
    # A quoted include is looked for beside its file first, then from the root.
    normalize "$name"
    resolved=$REPLY
    if [[ $quote == '"' && $name != */* ]] || [[ $quote == '"' && ( $name == ../* || $name == ./* || -e "${file%/*}/$name" ) ]]; then
      normalize "${file%/*}/$name"
      resolved=$REPLY
    fi
    top=${resolved%%/*}
    [[ $resolved == */* && -d "$top" && $top != .. ]] || continue
    if [[ $resolved == */detail/* ]]; then
      owner=${resolved%%/detail/*}
      if [[ $file != "$owner"/* ]]; then
        echo "check-tree: $file:$line includes \"$name\": only $owner/ may use its detail/ headers" >&2
        status=1
      fi
    fi
    if [[ $resolved == app/commands/* && $file == app/* ]] && ! may_use_commands "$file"; then
      echo "check-tree: $file:$line includes \"$name\": only app/commands/, app/server/ and app/main.cpp may include app/commands/" >&2
      status=1
    fi
    if [[ $file == app/platform/* && $top == app ]] && ! platform_may_include "$resolved"; then
      echo "check-tree: $file:$line includes \"$name\": app/platform/ may include from app/ only app/platform/, app/icon/ and app/version.hpp" >&2
      status=1
    fi
    allowed_tops "$file"
    [[ -n $REPLY ]] || continue
    if [[ ! $top =~ ^($REPLY)$ ]]; then
      echo "check-tree: $file:$line includes \"$name\": ${file%%/*}/ may not include $top/" >&2
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' -- "${sources[@]}" /dev/null | grep -v '^/dev/null')
fi

# Libraries named in the build files of the lower layers.
library_re='(^|[^A-Za-z0-9_$])(core(_[A-Za-z0-9_]+)?|litedb(_[A-Za-z0-9_]+)?|quelb_app)([^A-Za-z0-9_]|$)'
for f in "${files[@]}"; do
  case "$f" in
    base/*CMakeLists.txt | litedb/*CMakeLists.txt | core/*CMakeLists.txt) [[ -f "$f" ]] || continue ;;
    *) continue ;;
  esac
  allowed_tops "$f"
  allowed=$REPLY
  line=0
  while IFS= read -r text || [[ -n $text ]]; do
    line=$((line + 1))
    text=${text%%#*}
    while [[ $text =~ $library_re ]]; do
      name=${BASH_REMATCH[2]}
      text=${text#*"${BASH_REMATCH[0]}"}
      case "$name" in
        core*) top=core ;;
        litedb*) top=litedb ;;
        *) top=app ;;
      esac
      if [[ ! $top =~ ^($allowed)$ ]]; then
        echo "check-tree: $f:$line links $name: ${f%%/*}/ may not use $top/" >&2
        status=1
      fi
    done
  done <"$f"
done

# The command layer named in the build files of the rest of app/.
commands_re='(^|[^A-Za-z0-9_$])app_commands([^A-Za-z0-9_]|$)'
for f in "${files[@]}"; do
  case "$f" in
    app/*CMakeLists.txt) [[ -f "$f" ]] && ! may_use_commands "$f" || continue ;;
    *) continue ;;
  esac
  line=0
  while IFS= read -r text || [[ -n $text ]]; do
    line=$((line + 1))
    text=${text%%#*}
    if [[ $text =~ $commands_re ]]; then
      echo "check-tree: $f:$line links app_commands: only app/commands/, app/server/ and app/main.cpp may use the command layer" >&2
      status=1
    fi
  done <"$f"
done

# Libraries of the rest of app/ named in the platform's build files.
app_library_re='(^|[^A-Za-z0-9_$])(quelb_app|app_[A-Za-z0-9_]+)([^A-Za-z0-9_]|$)'
for f in "${files[@]}"; do
  case "$f" in
    app/platform/*CMakeLists.txt) [[ -f "$f" ]] || continue ;;
    *) continue ;;
  esac
  line=0
  while IFS= read -r text || [[ -n $text ]]; do
    line=$((line + 1))
    text=${text%%#*}
    while [[ $text =~ $app_library_re ]]; do
      name=${BASH_REMATCH[2]}
      text=${text#*"${BASH_REMATCH[0]}"}
      case "$name" in
        app_platform* | app_icon | app_version) ;;
        *)
          echo "check-tree: $f:$line links $name: app/platform/ may not use the app/ components above it" >&2
          status=1
          ;;
      esac
    done
  done <"$f"
done

exit $status
