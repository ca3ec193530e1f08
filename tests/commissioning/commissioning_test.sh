#!/usr/bin/env bash
# Runs the manual's commissioning chapters as written: their run blocks in
# order, as one root session on a scratch copy of this machine (an overlay
# of / in a mount and process namespace of its own, with a private /dev,
# /tmp and /run), starting from the packages that this build makes. The
# other blocks are checked for syntax and the example files compared with
# the repository's. Nothing of it reaches the real machine.
#   commissioning_test.sh LINUX_BUILD WIN32_BUILD SOURCE_DIR
set -u
LIN=$1 WIN=$2 SRC=$3
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --pid --fork true 2>/dev/null; then
    echo "SKIP: needs root and mount namespaces (CI runs as root)"
    exit 77
fi
[ -f "$WIN/CPackConfig.cmake" ] || { echo "FAIL: no Windows build in $WIN (./run build makes both)"; exit 1; }
WORK=$(mktemp -d /tmp/zorwex-commissioning.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/chapter" "$WORK/root" "$WORK/scratch"

python3 "$SRC/tests/commissioning/chapter.py" "$WORK/chapter" "$SRC" \
    "$SRC/docs/commissioning.md" "$SRC/docs/windows.md" || exit 1
for tree in "$LIN" "$WIN"; do
    (cd "$tree" && cpack -B "$WORK/packages") >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; exit 1; }
done
# What the integrator has in the folder where the chapter starts.
cp "$WORK"/packages/zorwex_*_amd64.deb "$WORK"/packages/zorwex-*-win32.zip "$WORK/chapter/"
cp "$SRC/tests/commissioning/epilogue.sh" "$WORK/chapter/"

cat >"$WORK/enter.sh" <<'ENTER'
set -eu
R=$1 T=$2 CHAPTER=$3
mount -t tmpfs tmpfs "$T"
mkdir -p "$T/upper" "$T/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$T/upper,workdir=$T/work" "$R"
mount -t proc proc "$R/proc"
mount -t tmpfs -o mode=755 tmpfs "$R/dev"
for d in null zero full random urandom tty; do
    touch "$R/dev/$d"
    mount --bind "/dev/$d" "$R/dev/$d"
done
mkdir -p "$R/dev/pts" "$R/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$R/dev/pts"
ln -s pts/ptmx "$R/dev/ptmx"
mount -t tmpfs tmpfs "$R/dev/shm"
for d in tmp run; do mount -t tmpfs -o mode=1777 tmpfs "$R/$d"; done
mkdir -p "$R/run/lock"
rm -rf "$R/root/commissioning"
mkdir -p "$R/root/commissioning"
cp "$CHAPTER"/* "$R/root/commissioning/"
exec chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
    bash -c 'cd /root/commissioning && bash run.sh && bash epilogue.sh'
ENTER
timeout --kill-after=10 900 unshare --mount --pid --fork --kill-child \
    bash "$WORK/enter.sh" "$WORK/root" "$WORK/scratch" "$WORK/chapter"
rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: the chapter's commands ended with status $rc"; exit 1; }
echo "the commissioning chapter ran as written"
