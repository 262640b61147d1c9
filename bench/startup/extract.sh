#!/usr/bin/env bash
# The reader child's start-up cost against pdftotext. Usage: bench/startup/extract.sh <build folder>
set -euo pipefail
build="${1:?usage: extract.sh <build folder>}"
program="$(cd "$build" && pwd)/quov-desktop"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: > "$work/empty.txt"
python3 "$(dirname "$0")/one_page_pdf.py" "$work/one-page.pdf"
echo "linked libraries: $(ldd "$program" | wc -l) (quov-desktop), $(ldd "$(dirname "$program")/libquov-shell.so" | wc -l) (libquov-shell.so)"
hyperfine -N --warmup 20 --runs 300 \
  -n "quov-desktop --quov-extract (empty file)" "$program --quov-extract $work/empty.txt" \
  -n "pdftotext (one-page PDF)" "pdftotext $work/one-page.pdf $work/out.txt"
