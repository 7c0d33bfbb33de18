#!/bin/sh
# The compiler launcher of the build: ccache with the settings the build needs.
#   ccache-launch.sh SOURCE_DIR CCACHE COMPILER ARGS...
# A precompiled header is written from scratch: g++ would otherwise read the old one while it
# writes the new one, so every rebuild of it, and of everything it feeds, would miss the cache.
root=$1
ccache=$2
shift 2
prev=
for arg; do
  case $arg in *.gch) [ "$prev" = -o ] && rm -f "$arg" ;; esac
  prev=$arg
done
# Precompiled headers only hit the cache with this sloppiness; paths are hashed relative to the
# checkout, so another checkout of the same sources (a CI clone, another worktree) hits it too.
CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_BASEDIR=$root exec "$ccache" "$@"
