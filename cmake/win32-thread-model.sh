#!/bin/sh
# Compiler launcher for the Windows DLL's objects and link: the same MinGW
# compiler and flags, with the win32 thread model instead of the posix one
# (i686-w64-mingw32-g++-posix -> i686-w64-mingw32-g++-win32).
compiler=$1
shift
case "$compiler" in
*-posix) exec "${compiler%-posix}-win32" "$@" ;;
*) echo "win32-thread-model.sh: $compiler is not a -posix compiler" >&2; exit 1 ;;
esac
