#!/usr/bin/env bash
# Names in the tree say what the code does, not where a requirement was written down:
# fails when a source, test or script file uses such a word as a name (the C library's
# time structure is not one).
set -eu
# POSIX's timespec is the one lower-case word the check must let through.
cd "$(dirname "$0")/.."
word='[Ss]''pec'
piece='piece''-0'
# A document's numbered sections, by their word and number or as "the ...".
part='Pa''rt'
hits=$(git ls-files -- '*.cpp' '*.h' '*.c' '*.cmake' 'CMakeLists.txt' '*.sh' '*.xrc' 2>/dev/null |
  xargs -r grep -nP "(\b|_)${word}(s|Examples|Example)?\b|${word}[A-Z]|(?<!tim)[a-z]${word}\b|${piece}|\bthe ${part}\b|\b${part}'s\b|\b${part}s? [0-9]+\.[0-9]+|The${part}s?[A-Z]" || true)
if [ -n "$hits" ]; then
  echo "$hits"
  exit 1
fi
