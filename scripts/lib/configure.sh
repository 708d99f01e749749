# Sourced by the build scripts. configure DIR [cmake options...] sets up a
# CMake build folder the same way for all of them:
# - Ninja when it is installed (it starts the next compile the moment one
#   ends and keeps both cores busy through the link steps); a folder made
#   earlier with another generator is reconfigured from scratch;
# - ccache when it is installed, with the sloppiness that lets it cache
#   files compiled against the test programs' precompiled header.
configure() {
  local dir=$1
  shift
  local generator="Unix Makefiles"
  command -v ninja >/dev/null 2>&1 && generator=Ninja
  if [[ -f "$dir/CMakeCache.txt" ]] &&
    ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;ccache")
  fi
  cmake -G "$generator" -S . -B "$dir" "${launcher[@]}" "$@" >/dev/null
}
