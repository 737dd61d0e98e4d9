#!/usr/bin/env bash
# Builds both programs and upgrades a projector with them.
#
#   scripts/demo.sh [--paced] [--keep]   upgrade the emulated projector with a
#                                        demo package, then check what it got
#   scripts/demo.sh --port N --list FILE
#                                        upgrade the real projector on COM port N
#                                        with the upgrade list FILE
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/demo.sh [--paced] [--keep]
       scripts/demo.sh --port N --list FILE

Without --real: makes a demo upgrade package, starts the projector emulator
on a pty and runs "upgrader --console" against it, then checks that the
emulator received exactly the package's images. --paced gives the line its
real times (38400 baud text, 115200 baud boot loader): about 10 minutes;
the emulator then reads at the line rate and the upgrader's serial port
keeps pace with the line (UPGRADER_PACED_PTY=1).
The demo folder under /tmp is removed at the end unless --keep is given
(or the demo failed, so it can be looked at).
Unpaced, a pty has no line: the uP image goes out as fast as the pty
takes it.

With --port and --list (--real may be given too): runs "upgrader --console --port N --list FILE" from build/program
against the projector wired to COM port N (build/program/ports/COM<N> when
it exists, e.g. a link to /dev/ttyUSB0, otherwise /dev/ttyS<N-1>). The
scaler's flash driver VT5280_CFI_DRIVER.BIN must lie in build/program.
EOF
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
real=0 paced=0 keep=0 port="" list=""
while [ $# -gt 0 ]; do
  case "$1" in
    --real) real=1 ;;
    --paced) paced=1 ;;
    --keep) keep=1 ;;
    --port) [ $# -ge 2 ] || { usage >&2; exit 2; }; port=$2; shift ;;
    --list) [ $# -ge 2 ] || { usage >&2; exit 2; }; list=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
[ -n "$port$list" ] && real=1
if [ $real = 1 ]; then
  [[ "$port" =~ ^[0-9]+$ ]] && [ -n "$list" ] || { usage >&2; exit 2; }
fi

"$root/scripts/setup.sh"
build="$root/build"
# The configuration of scripts/test.sh, so a test run after the demo
# builds nothing again.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target upgrader vt5280isp projector_emulator

if [ $real = 1 ]; then
  if [ ! -f "$build/program/VT5280_CFI_DRIVER.BIN" ]; then
    echo "demo.sh: put the scaler's flash driver VT5280_CFI_DRIVER.BIN into $build/program" >&2
    exit 1
  fi
  # The upgrade asks before it starts; answer on the terminal.
  exec "$build/program/upgrader" --console --port "$port" --list "$list"
fi

demo=$(mktemp -d /tmp/upgrade_demo.XXXXXX)
program="$demo/program"
package="$demo/package"
received="$demo/received"
mkdir -p "$program" "$package"
# A copy of the program folder of its own, so the stand-in driver and the
# demo's settings.ini never land where a real upgrade would pick them up.
cp "$build/program/upgrader" "$build/program/vt5280isp" "$program/"

echo "== Demo package in $package"
python3 - "$package" "$program" <<'EOF'
import os, random, sys
package, program = sys.argv[1], sys.argv[2]
rng = random.Random(2640)
def write(path, size):
    data = rng.randbytes(size)
    with open(path, "wb") as f:
        f.write(data)
    return "%04X" % (sum(data) % 65536)
up = write(os.path.join(package, "QM2640_main.bin"), 262144)
scaler = write(os.path.join(package, "scaler.bin"), 2500000)
with open(os.path.join(package, "upgrade.txt"), "w", newline="") as f:
    f.write("[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n"
            "[CHECKSUM1]%s\r\n[CHECKSUM2]%s\r\n" % (up, scaler))
write(os.path.join(program, "VT5280_CFI_DRIVER.BIN"), 8192)
EOF
cat "$package/upgrade.txt" | tr -d '\r'
echo "   QM2640_main.bin: 262,144 bytes of uP image for model QM2640"
echo "   scaler.bin: 2,500,000 bytes of scaler image"
echo "   $program/VT5280_CFI_DRIVER.BIN: a STAND-IN for the scaler's flash driver"
echo "   (8,192 random bytes; the emulated boot loader only stores it in its SRAM)."
echo "   Never use it with a real projector."

pace=()
if [ $paced = 1 ]; then
  pace=(--pace)
  export UPGRADER_PACED_PTY=1
fi
echo "== Projector emulator on $program/ports/COM3${pace:+ (paced)}"
# The log exists before the emulator starts: the background start opens it
# only some time after this shell goes on.
: >"$demo/emulator.log"
"$build/bin/projector_emulator" --folder "$program" --com 3 --dump-dir "$received" \
  --exit-after-close "${pace[@]}" >>"$demo/emulator.log" 2>&1 &
emulator=$!
trap 'kill $emulator 2>/dev/null || true' EXIT
# Ready when it says so (it serves ports/COM3 from then on); given up on
# when it ends first or says nothing within 10 s.
for _ in $(seq 100); do
  grep -q '^READY' "$demo/emulator.log" && break
  kill -0 $emulator 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^READY' "$demo/emulator.log"; then
  echo "demo.sh: the projector emulator did not start:" >&2
  cat "$demo/emulator.log" >&2
  echo "== Demo FAILED (files kept in $demo)."
  exit 1
fi

echo "== upgrader --console --port 3 --list $package/upgrade.txt --yes"
status=0
"$program/upgrader" --console --port 3 --list "$package/upgrade.txt" --yes || status=$?
echo "== upgrader ended with status $status"

kill -TERM $emulator 2>/dev/null || true
wait $emulator || true
trap - EXIT
cat "$demo/emulator.log" | grep -v '^READY' || true

ok=1
check() {
  if cmp -s "$1" "$2"; then
    echo "   $3: received exactly the package's image ($(stat -c %s "$2") bytes)"
  else
    echo "   $3: DIFFERS from the package's image"
    ok=0
  fi
}
check "$package/QM2640_main.bin" "$received/up.bin" "uP"
check "$package/scaler.bin" "$received/flash7.bin" "scaler flash device 7"
if [ $status = 0 ] && [ $ok = 1 ]; then
  echo "== Demo passed: the emulated projector holds exactly the package's images."
  if [ $keep = 1 ]; then
    echo "   (Files kept in $demo.)"
  else
    rm -rf "$demo"
  fi
  exit 0
fi
echo "== Demo FAILED (files kept in $demo)."
exit 1
