#!/usr/bin/env bash
# The deal-folder store measures, by hand: bench/store/run.sh [build folder] [work folder]
# Installs Debian's recoll (the peer for the first index) when it is missing; nothing else of the
# set-up needs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
work="${2:-${TMPDIR:-/tmp}/quov-store-bench}"
bench="$build/bench/bench_store"
[ -x "$bench" ] || { echo "build $bench first (scripts/build)"; exit 1; }

if ! command -v recollindex >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y --no-install-recommends recoll python3-lxml poppler-utils
fi

mkdir -p "$work"
for files in 1000 20000; do
  corpus="$work/corpus-$files"
  [ -d "$corpus" ] || "$bench" corpus "$corpus" "$files" 1
  echo "== first index, $files files: through the reader child"
  "$bench" first-index "$corpus" "$work/index-$files"
  echo "== first index, $files files: recollindex"
  # recoll's filters run the first python3 on the PATH; they need Debian's, which has lxml (a
  # kind whose filters are missing says so on its line).
  PATH="/usr/bin:/bin" "$bench" recoll "$corpus" "$work/index-$files"
done
echo "== rescan"
"$bench" rescan "$work" 20000
echo "== passage search"
"$bench" search "$work" 1000000
echo "== passage search right after the index changed"
"$bench" search-cold "$work" 1000000
echo "== the palette's local search"
"$bench" palette "$work" 1000000
echo "== turn history"
"$bench" history "$work"
echo "== deals_overview during a scan"
"$bench" overview "$work" 15
"$bench" overview "$work" 0
