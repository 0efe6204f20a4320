#!/usr/bin/env bash
# Installs the build into a temporary prefix (through DESTDIR, as packagers do), then
# builds the guide's C quick start against it with pkg-config and with CMake's
# find_package and runs both, runs the Python quick start with the installed module and
# the installed tool, and checks the profiles and the udev rule are in place.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [PYTHON...]
set -euo pipefail
build=$1 source=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=/opt/quorvix
DESTDIR=$work/dest cmake --install "$build" --prefix "$prefix" >/dev/null
root=$work/dest$prefix
libdir=$root/lib

# The guide's code blocks marked <!-- quickstart-c --> and <!-- quickstart-python -->.
extract() { awk -v mark="<!-- $1 -->" '$0 == mark {on = 1; next} on && /^```/ {if (open) exit; open = 1; next} on && open' "$source/docs/guide.md"; }
extract quickstart-c > "$work/quickstart.c"
extract quickstart-python > "$work/quickstart.py"
[[ -s $work/quickstart.c && -s $work/quickstart.py ]] || { echo "quick starts not found in docs/guide.md"; exit 1; }

# The prefix was moved by DESTDIR: pkg-config's own variable override points it there.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pc=(pkg-config --define-variable=prefix="$root")
cc -Wall -Wextra -Werror "$work/quickstart.c" $("${pc[@]}" --cflags --libs quorvix) -pthread \
   -Wl,-rpath,"$libdir" -o "$work/quickstart-pc"

cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root" \
      -DQUICKSTART_SOURCE="$work/quickstart.c" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/consumer" >/dev/null

cc -shared -fPIC "$source/tests/install/attach_virtual_board.c" -I"$root/include" -L"$libdir" \
   -lquorvix_sim -Wl,-rpath,"$libdir" -o "$work/attach.so"

for program in "$work/quickstart-pc" "$work/consumer/quickstart"; do
  readelf -d "$program" | grep -q 'NEEDED.*libquorvix.so.1' || { echo "$program: not linked to libquorvix.so.1"; exit 1; }
  out=$(LD_PRELOAD=$work/attach.so timeout 60 "$program")
  grep -q '^frame 10: 640x480, 614400 bytes$' <<<"$out" || { echo "$program printed:"; echo "$out"; exit 1; }
done

for python in "$@"; do
  version=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
  out=$(PYTHONPATH=$libdir/python$version/site-packages timeout 60 "$python" \
        "$source/tests/install/run_python_quickstart.py" "$work/quickstart.py")
  grep -q '^frame 10: 614400 bytes$' <<<"$out" || { echo "$python printed:"; echo "$out"; exit 1; }
done

"$root/bin/quorvix" list --sim usb3 --json | grep -q '"serial": "QVXSIM' || { echo "installed tool failed"; exit 1; }
"$root/bin/quorvix" info --sim usb3 --profile "$root/share/quorvix/profiles/sim-raw12.json" >/dev/null
grep -q 'ATTR{idVendor}=="5a17"' "$root/lib/udev/rules.d/60-quorvix.rules"
[[ -f $root/include/quorvix/quorvix.h && -L $libdir/libquorvix.so.1 ]]
for python in "$@"; do
  version=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
  [[ -f $libdir/python$version/site-packages/QuorvixSDK.pyi ]] || { echo "no type stub for $python"; exit 1; }
done

# The GStreamer plugin, found in GStreamer's plugin folder under the prefix.
if [[ -f $libdir/gstreamer-1.0/libgstquorvix.so ]]; then
  export GST_PLUGIN_PATH=$libdir/gstreamer-1.0 GST_REGISTRY=$work/registry.bin
  inspected=$(gst-inspect-1.0 quorvixsrc)  # not piped into grep -q: SIGPIPE with pipefail
  grep -q "Quorvix camera source" <<<"$inspected" || { echo "installed plugin not found"; exit 1; }
  timeout 60 gst-launch-1.0 -q quorvixsrc sim=usb3 num-buffers=10 ! fakesink || { echo "installed plugin failed"; exit 1; }
fi
echo "install test passed"
