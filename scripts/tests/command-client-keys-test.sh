#!/usr/bin/env bash
# Tests that the page's tsc holds each call of the command client to its command's keys, in a scratch front end that
# holds the clone's sources, TypeScript settings and generated client (and its installed packages):
# - planted calls with a key misspelt, left out or not the command's, a value of the wrong kind, or the arguments by
#   place fail and are named; a call that names each key passes;
# - a key renamed in the client, as a renamed key of the command table renames it there, fails every call that names
#   it;
# - two keys in the other order in the client, as two arguments swapped in the table's row give them, fail nothing:
#   a call says which value is which, and the handler reads them by key.
# The generated client must exist (any build of the default preset writes it).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelb-command-client-keys-XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/frontend"
mkdir -p "$copy"
cp -r "$repo/frontend/src" "$copy/src"
cp "$repo/frontend/tsconfig.json" "$copy/"
ln -s "$repo/frontend/node_modules" "$copy/node_modules"
client="$copy/src/lib/generated/commands.ts"
if [[ ! -f $client ]]; then
  echo "command-client-keys-test: no command client in frontend/src/lib/generated: build first" >&2
  exit 2
fi
tsc="$repo/frontend/node_modules/.bin/tsc"
# shellcheck source=planted-rows.sh
source "$repo/scripts/tests/planted-rows.sh"

typecheck() { (cd "$copy" && "$tsc" --noEmit -p tsconfig.json 2>&1); }
# tsc's output names a file as "src/file.ts(line,column): error …".
named() { grep -q "^$2(" <<<"$1"; }

# The command the rows call: two strings, which a call by place could swap unseen.
check='commands.environmentCheckProjectName'
head='import { commands } from "@/lib/bindings";\nexport const answer = '
# planted file | its text (printf escapes) | pass or fail
rows=(
  "src/planted.ts|$head$check({ basePath: \"/projects\", projectName: \"Avatar\" });\n|pass"
  "src/planted.ts|${head}$check({ projectName: \"Avatar\", basePath: \"/projects\" });\n|pass"
  "src/planted.ts|$head$check({ basePath: \"/projects\", projectname: \"Avatar\" });\n|fail"
  "src/planted.ts|$head$check({ basePath: \"/projects\" });\n|fail"
  "src/planted.ts|$head$check({ basePath: \"/projects\", projectName: \"Avatar\", projectPath: \"/projects/Avatar\" });\n|fail"
  "src/planted.ts|$head$check({ basePath: \"/projects\", projectName: 7 });\n|fail"
  "src/planted.ts|$head$check(\"/projects\", \"Avatar\");\n|fail"
  "src/planted.ts|${head}commands.environmentSetFavoriteProject({ projectPath: \"/projects/Avatar\", favorite: \"yes\" });\n|fail"
)
fn=${check#commands.}
declaration=$(grep -E "^ *$fn: " "$client")
[[ -n $declaration ]] || fail "no $fn in the client"

# The two keys in the other order, as two arguments swapped in the table's row give them: only the planted calls
# that should fail do.
swapped=${declaration//basePath, projectName/projectName, basePath}
swapped=${swapped//basePath: string; projectName: string/projectName: string; basePath: string}
sed -i "s/^ *$fn: .*/$swapped/" "$client"
grep -qF "{ projectName, basePath }: { projectName: string; basePath: string }" "$client" ||
  fail "the planted swap did not reach the client"
plant_rows "$copy" "${rows[@]}"
if out=$(typecheck); then fail "the planted calls pass: $out"; fi
expect_named_rows "$out" named "${rows[@]}"
others=$(grep -E '^[^ ].*: error ' <<<"$out" | grep -v '^src/planted' || true)
[[ -z $others ]] || fail "keys in another order fail calls that name them: $others"
rm -f "$copy"/src/planted*.ts

# One key renamed, as a renamed key of the table's row renames it: every call of the command fails.
mapfile -t callers < <(cd "$copy" && grep -rlF --include='*.ts' --include='*.tsx' "$check(" src)
((${#callers[@]} > 0)) || fail "no call of $check in the sources"
sed -i "s/^ *$fn: .*/${declaration//projectName/newProjectName}/" "$client"
grep -q "newProjectName" "$client" || fail "the planted rename did not reach the client"
if out=$(typecheck); then fail "a renamed key passes every call"; fi
for caller in "${callers[@]}"; do
  named "$out" "$caller" || fail "$caller is not named for the renamed key: $out"
done

if ((failures > 0)); then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "command-client-keys: all cases pass"
