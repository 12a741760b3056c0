#!/bin/sh
# The work without a window, as a shell or a script meets it: the built
# program run with no display, its statuses, the bytes it leaves and what it
# says, in English (the catalogue the build made).
#   tests/command_test.sh BUILD
set -u
build=$(cd "$1" && pwd)
zorvaku="$build/zorvaku"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export LANG=en_US.UTF-8 LANGUAGE=en
unset LC_ALL LC_MESSAGES
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME STATUS COMMAND...: runs COMMAND in $work/d, its output in
# $work/out and $work/err, and fails NAME unless it ends with STATUS.
run() {
  name=$1 expected=$2; shift 2
  (cd "$work/d" && "$@") >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq "$expected" ] || fail "$name: status $status, not $expected; out: $(cat "$work/out"); err: $(cat "$work/err")"
}
# says NAME FILE TEXT: FILE (out or err) holds TEXT.
says() { grep -qF -- "$3" "$work/$2" || fail "$1: $2 lacks '$3': $(cat "$work/$2")"; }
# one_message NAME: standard error is one line, the program's.
one_message() {
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^zorvaku: ' "$work/err" || fail "$1: not one message: $(cat "$work/err")"
}
sum() { sha256sum <"$1" | cut -d' ' -f1; }
# waits until file $1 holds more than $2 bytes (at most 20 s)
wait_for_bytes() {
  i=0
  while [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -le "$2" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i + 1)); done
}

# The window's toolkit is not even loaded.
ldd "$zorvaku" | grep -qi 'qt' && fail "zorvaku links Qt: $(ldd "$zorvaku" | grep -i qt)"

mkdir "$work/d"
head -c 5500000 /dev/urandom >"$work/d/data.bin"
(cd "$work/d" && sha256sum data.bin >data.bin.sha256)
whole=$(sum "$work/d/data.bin")

# Bad usage: status 2 and one message, nothing done.
for line in "--force" "--join" "--join out" "--split" "--split a b" "--check" "--join out a --split" \
  "--frobnicate --join out a" "--force --check --bogus a"; do
  # shellcheck disable=SC2086
  run "usage $line" 2 "$zorvaku" $line
  one_message "usage $line"
done
[ ! -e "$work/d/out" ] || fail "bad usage made out"
run "--help" 0 "$zorvaku" --help
for word in "--join" "--split" "--check" "--force" "Usage: zorvaku [Qt options] [--] [FILE...]"; do says "--help" out "$word"; done

# --split: the pieces, silent until the end when standard error is no
# terminal, but for the checksum file the user made by hand, which stays
# byte for byte: the split says so and writes none.
handmade=$(sum "$work/d/data.bin.sha256")
run "split" 0 "$zorvaku" --split data.bin
one_message "split"
says "split" err "“data.bin.sha256” is there already and is left as it is: the split writes no checksum file"
[ "$(sum "$work/d/data.bin.sha256")" = "$handmade" ] || fail "split: the hand-made data.bin.sha256 changed"
says "split" out "into 6 pieces"
[ "$(cat "$work/d/0data.bin" "$work/d/1data.bin" "$work/d/2data.bin" "$work/d/3data.bin" "$work/d/4data.bin" \
  "$work/d/5data.bin" | sha256sum | cut -d' ' -f1)" = "$whole" ] || fail "split: pieces differ from data.bin"
run "split again" 1 "$zorvaku" --split data.bin
one_message "split again"
says "split again" err "Cannot split"
mv "$work/d/data.bin" "$work/original"

# --check: a whole run, one with a missing, a short and a flipped piece.
run "check whole" 0 "$zorvaku" --check 0data.bin 1data.bin 2data.bin 3data.bin 4data.bin 5data.bin
says "check whole" out "The bytes match the sha256 in “data.bin.sha256”"
mv "$work/d/3data.bin" "$work/3data.bin"
run "check missing" 1 sh -c "\"$zorvaku\" --check *data.bin"
one_message "check missing"
says "check missing" err "3data.bin"
cp "$work/3data.bin" "$work/d/3data.bin"
truncate -s 999999 "$work/d/3data.bin"
run "check short" 1 sh -c "\"$zorvaku\" --check *data.bin"
says "check short" err "3data.bin"
says "check short" err "999,999"
cp "$work/3data.bin" "$work/d/3data.bin"
printf '\001' | dd of="$work/d/3data.bin" bs=1 seek=1234 conv=notrunc status=none
run "check flipped" 1 sh -c "\"$zorvaku\" --check *data.bin"
one_message "check flipped"
says "check flipped" err "data.bin.sha256"
says "check flipped" err "sha256"
# One file that is no piece, against its own checksum file.
cp "$work/original" "$work/d/data.bin"
run "check one file" 0 "$zorvaku" --check data.bin
says "check one file" out "The bytes match the sha256 in “data.bin.sha256”"
printf '\001' | dd of="$work/d/data.bin" bs=1 seek=99 conv=notrunc status=none
run "check one file flipped" 1 "$zorvaku" --check data.bin
says "check one file flipped" err "the checked bytes of “data.bin” do not match the sha256 in “data.bin.sha256”"
rm "$work/d/data.bin"

# --join: a flipped bit that the whole file's line alone finds is a failure
# that leaves nothing of the join, and tells no join on standard output.
run "join flipped" 1 sh -c "\"$zorvaku\" --join flipped.bin *data.bin"
one_message "join flipped"
says "join flipped" err "data.bin.sha256"
says "join flipped" err "does not match the sha256"
[ -s "$work/out" ] && fail "join flipped: told on standard output: $(cat "$work/out")"
[ ! -e "$work/d/flipped.bin" ] || fail "join flipped: the output was left"
cp "$work/3data.bin" "$work/d/3data.bin"

# In the shell's order with a piece missing: nothing is joined, unless --force.
mv "$work/d/3data.bin" "$work/3data.bin"
run "join missing" 1 sh -c "\"$zorvaku\" --join restored.bin *data.bin"
one_message "join missing"
says "join missing" err "3data.bin"
says "join missing" err "--force"
[ ! -e "$work/d/restored.bin" ] || fail "join missing: wrote restored.bin"
run "join missing --force" 0 sh -c "\"$zorvaku\" --force --join forced.bin *data.bin"
[ "$(stat -c %s "$work/d/forced.bin")" -eq 4500000 ] || fail "join --force: not every piece there was joined"
mv "$work/3data.bin" "$work/d/3data.bin"

# The pieces in the shell's order (10 before 2) joined in piece order, checked.
run "join" 0 sh -c "\"$zorvaku\" --join restored.bin *data.bin"
[ "$(sum "$work/d/restored.bin")" = "$whole" ] || fail "join: restored.bin differs"
says "join" out "The bytes match the sha256"
# Onto the first piece itself: the prefix it holds is checked too.
cp "$work/d/0data.bin" "$work/first"
run "join onto piece 0" 0 sh -c "\"$zorvaku\" --join 0data.bin *data.bin"
[ "$(sum "$work/d/0data.bin")" = "$whole" ] || fail "join onto piece 0: 0data.bin differs"
says "join onto piece 0" out "The bytes match the sha256"
cp "$work/first" "$work/d/0data.bin"

# The split's own checksum file: a line for each piece and the whole, which
# sha256sum -c reads; a flipped bit in one piece is named by --check and
# --join, and no other piece; nothing of the join is left; --no-checksum
# writes none.
mkdir "$work/d/own"
cp "$work/original" "$work/d/own/data.bin"
run "split own" 0 sh -c "cd own && \"$zorvaku\" --split data.bin"
[ -s "$work/err" ] && fail "split own said on a non-terminal: $(cat "$work/err")"
says "split own" out "Wrote the sha256 of each piece and of the whole file to “data.bin.sha256”"
[ "$(wc -l <"$work/d/own/data.bin.sha256")" -eq 7 ] || fail "split own: not 6 pieces and the whole in data.bin.sha256"
(cd "$work/d/own" && sha256sum -c --quiet data.bin.sha256) || fail "split own: sha256sum -c fails on data.bin.sha256"
rm "$work/d/own/data.bin"
cp "$work/d/own/4data.bin" "$work/4data.bin"
printf '\001' | dd of="$work/d/own/4data.bin" bs=1 seek=77 conv=notrunc status=none
run "check own flipped" 1 sh -c "cd own && \"$zorvaku\" --check *data.bin*"
one_message "check own flipped"
says "check own flipped" err "“4data.bin” is not the piece that was sent (its sha256 in “data.bin.sha256” differs): send it again"
grep -q "[012356]data.bin” is not" "$work/err" && fail "check own flipped: named a good piece: $(cat "$work/err")"
run "join own flipped" 1 sh -c "cd own && \"$zorvaku\" --join ../restored-own.bin *data.bin*"
one_message "join own flipped"
says "join own flipped" err "“4data.bin” is not the piece that was sent"
[ -s "$work/out" ] && fail "join own flipped: told on standard output: $(cat "$work/out")"
[ ! -e "$work/d/restored-own.bin" ] || fail "join own flipped: the output was left"
ls -A "$work/d/own" | grep -q zorvaku && fail "join own flipped: left a record"
cp "$work/4data.bin" "$work/d/own/4data.bin"
run "join own" 0 sh -c "cd own && \"$zorvaku\" --join ../restored-own.bin *data.bin*"
[ "$(sum "$work/d/restored-own.bin")" = "$whole" ] || fail "join own: restored-own.bin differs"
says "join own" out "The bytes match the sha256 in “data.bin.sha256”"
mkdir "$work/d/bare" && cp "$work/original" "$work/d/bare/data.bin"
run "split --no-checksum" 0 sh -c "cd bare && \"$zorvaku\" --split --no-checksum data.bin"
[ -e "$work/d/bare/data.bin.sha256" ] && fail "split --no-checksum wrote a checksum file"
# Another splitter's pieces and a download page's SHA256SUMS of them.
(cd "$work/d/bare" && rm -f ./[0-9]*data.bin && split -d -b 1000000 data.bin data.bin. && sha256sum data.bin.0* >SHA256SUMS \
  && rm data.bin)
printf '\001' | dd of="$work/d/bare/data.bin.02" bs=1 seek=5 conv=notrunc status=none
run "check a download page's sums" 1 sh -c "cd bare && \"$zorvaku\" --check data.bin.0*"
says "check a download page's sums" err "“data.bin.02” is not the piece that was sent (its sha256 in “SHA256SUMS” differs)"
run "join with a download page's sums" 1 sh -c "cd bare && \"$zorvaku\" --join ../from-download.bin data.bin.0*"
says "join with a download page's sums" err "“data.bin.02” is not the piece that was sent"
[ ! -e "$work/d/from-download.bin" ] || fail "join with a download page's sums: the output was left"

# An output that is a directory: a clear error before anything is written.
mkdir "$work/d/folder"
run "output a directory" 1 "$zorvaku" --join folder 0data.bin 1data.bin 2data.bin 3data.bin 4data.bin 5data.bin
one_message "output a directory"
says "output a directory" err "folder"
says "output a directory" err "is a folder"
[ -z "$(ls -A "$work/d/folder")" ] || fail "output a directory: wrote into it"
ls -A "$work/d" | grep -q zorvaku- && fail "output a directory: left a record"

# A file named --join, reached after --.
printf 'named --join\n' >"$work/d/--join"
run "-- then --join" 0 "$zorvaku" --join dashes.txt -- --join
[ "$(cat "$work/d/dashes.txt")" = "named --join" ] || fail "-- then --join: dashes.txt holds $(cat "$work/d/dashes.txt")"

# On a terminal, one line that redraws itself on standard error.
(cd "$work/d" && script -qec "\"$zorvaku\" --join tty.bin 0data.bin 1data.bin 2data.bin 3data.bin 4data.bin 5data.bin" \
  /dev/null) >"$work/tty" 2>&1
grep -q "$(printf '\r')" "$work/tty" && grep -q '%' "$work/tty" || fail "terminal: no progress line: $(cat -v "$work/tty")"

# Big pieces, for the work to be cut short in the middle.
mkdir "$work/d/big"
head -c 200000000 /dev/urandom >"$work/d/big/movie.mp4"
(cd "$work/d/big" && "$zorvaku" --split movie.mp4 >/dev/null && sha256sum movie.mp4 >movie.mp4.sha256)
bigsum=$(sum "$work/d/big/movie.mp4")
rm "$work/d/big/movie.mp4"

# kill -9 in the middle, then the same command again: exactly the file.
(cd "$work/d/big" && exec sh -c "exec \"$zorvaku\" --join ../movie.mp4 *movie.mp4") &
joiner=$!
wait_for_bytes "$work/d/movie.mp4" 0
kill -9 $joiner; wait $joiner 2>/dev/null
killedAt=$(stat -c %s "$work/d/movie.mp4")
[ "$killedAt" -lt 200000000 ] || echo "note: the join ended before kill -9 reached it"
(cd "$work/d/big" && sh -c "\"$zorvaku\" --join ../movie.mp4 *movie.mp4") >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "rerun after kill -9: status $status: $(cat "$work/err")"
[ "$(sum "$work/d/movie.mp4")" = "$bigsum" ] || fail "rerun after kill -9: movie.mp4 differs (killed at $killedAt)"
says "rerun after kill -9" out "The bytes match the sha256"
[ -z "$(ls -A "$work/d" | grep zorvaku-)" ] || fail "rerun after kill -9: a record stayed"

# Standard descriptors closed: what the command says goes nowhere, never into
# a file it opens (which would take the closed number), and the work is done.
# kill -9, then the same command with standard output and error closed: the
# notice of what was taken back is not written into the output.
(cd "$work/d/big" && exec sh -c "exec \"$zorvaku\" --join ../closed.mp4 *movie.mp4") &
joiner=$!
wait_for_bytes "$work/d/closed.mp4" 0
kill -9 $joiner; wait $joiner 2>/dev/null
(cd "$work/d/big" && sh -c "exec \"$zorvaku\" --join ../closed.mp4 *movie.mp4 >&- 2>&-")
status=$?
[ $status -eq 0 ] || fail "closed descriptors after kill -9: status $status"
[ "$(sum "$work/d/closed.mp4")" = "$bigsum" ] || fail "closed descriptors after kill -9: closed.mp4 differs"
rm "$work/d/closed.mp4"
# Another user's file under the record's name: the notice that no record can
# be made, with standard error closed.
if [ "$(id -u)" -eq 0 ]; then
  printf HEAD >"$work/d/out"
  printf bbbb >"$work/d/b"
  printf cc >"$work/d/c"
  : >"$work/d/.out.zorvaku-join"
  chown nobody "$work/d/.out.zorvaku-join"
  (cd "$work/d" && "$zorvaku" --join out b c >/dev/null 2>&-)
  status=$?
  [ $status -eq 0 ] || fail "closed standard error: status $status"
  [ "$(cat "$work/d/out")" = "HEADbbbbcc" ] || fail "closed standard error: out holds $(cat -v "$work/d/out")"
  rm -f "$work/d/out" "$work/d/b" "$work/d/c" "$work/d/.out.zorvaku-join"
fi
# The window's program, started with all three closed, has them on
# /dev/null before it opens anything.
(cd "$work/d" && QT_QPA_PLATFORM=offscreen exec "$build/zorvaku-window" <&- >&- 2>&-) &
window=$!
i=0 held=""
while [ $i -lt 1000 ]; do
  held=$(readlink /proc/$window/fd/0 /proc/$window/fd/1 /proc/$window/fd/2 2>/dev/null | tr '\n' ' ')
  [ "$held" = "/dev/null /dev/null /dev/null " ] && break
  sleep 0.01
  i=$((i + 1))
done
{ kill $window; wait $window; } 2>/dev/null
[ "$held" = "/dev/null /dev/null /dev/null " ] || fail "the window with closed descriptors: they lead to '$held'"

# Ctrl+C (SIGINT) and SIGTERM in the middle: 128 + the signal, the output as before.
for signal in INT:2 TERM:15; do
  number=${signal#*:} signal=${signal%:*}
  printf 'kept' >"$work/d/onto.bin"
  (cd "$work/d/big" && exec sh -c "exec \"$zorvaku\" --join ../onto.bin *movie.mp4") 2>"$work/err" &
  joiner=$!
  wait_for_bytes "$work/d/onto.bin" 4
  kill -$signal $joiner
  wait $joiner
  status=$?
  expected=$((128 + number))
  [ $status -eq $expected ] || fail "SIG$signal: status $status, not $expected: $(cat "$work/err")"
  [ "$(cat "$work/d/onto.bin")" = "kept" ] || fail "SIG$signal: onto.bin is not as before ($(stat -c %s "$work/d/onto.bin") bytes)"
  grep -qF "“../onto.bin” is back at its length before the join" "$work/err" || fail "SIG$signal: said $(cat "$work/err")"
done

# Any other command line is the window's: with no display it says so.
run "window" 1 "$zorvaku" data.bin
says "window" err "display"

[ $failures -eq 0 ] && echo "command line ok"
exit $((failures > 0))
