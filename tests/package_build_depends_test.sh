#!/usr/bin/env bash
# The source package's Build-Depends name every library a build from source looks for. The
# configure of a package build (tests and benchmarks off, as debian/rules has it) is traced: each
# find_package and pkg_check_modules it runs is mapped to the Debian package that holds what CMake
# found there (dpkg -S on its config file, module file or pkg-config file), and that package must be
# among the Build-Depends. A new dependency of the build fails here until debian/control names it.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "build-depends test: $*" >&2
  exit 1
}

# Build-Depends, one package a line: versions, architectures and profiles dropped, every
# alternative counted.
build_depends=$(sed -n '/^Build-Depends:/,/^[^ ]/p' "$source_dir/packaging/debian/control" |
  sed '1s/^Build-Depends://; /^[^ ]/d' | tr ',|' '\n\n' | sed 's/[[(<].*//; s/[[:space:]]//g' | grep .)

traced=()
while IFS= read -r file; do
  traced+=("--trace-source=$source_dir/$file")
done < <(git -C "$source_dir" ls-files '*CMakeLists.txt' '*.cmake')
[ ${#traced[@]} -gt 0 ] || fail "no CMake file found in $source_dir"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DROLLMERE_BUILD_TESTS=OFF -DROLLMERE_BUILD_BENCH=OFF \
  -DROLLMERE_DEBIAN_FLAGS=OFF --trace-format=json-v1 --trace-expand "${traced[@]}" \
  --trace-redirect="$work/trace" >"$work/configure.log" 2>&1 || fail "configure failed: $(tail -n 20 "$work/configure.log")"
cache="$work/build/CMakeCache.txt"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
owner() { dpkg -S "$1" 2>/dev/null | head -n 1 | sed 's/[:,].*//'; }

# The calls, one a line: "find_package Qt6 6.4 REQUIRED COMPONENTS Core Network".
calls=$(sed -n 's/^{"args":\[\([^]]*\)\],"cmd":"\(find_package\|pkg_check_modules\)".*/\2 \1/p' "$work/trace" |
  tr -d '"' | tr ',' ' ')
[ -n "$calls" ] || fail "the traced configure ran no find_package: $(head -c 500 "$work/trace")"

needed=()
while read -r command name rest; do
  found=()
  if [ "$command" = pkg_check_modules ]; then
    for module in $rest; do
      case $module in REQUIRED | QUIET | IMPORTED_TARGET | GLOBAL | NO_CMAKE_PATH | NO_CMAKE_ENVIRONMENT_PATH) continue ;; esac
      module=${module%%[<>=]*}
      found+=("$(owner "$(pkg-config --variable=pcfiledir "$module")/$module.pc")")
    done
  elif [ "$name" = Threads ]; then
    # The C library's, which build-essential brings.
    continue
  elif [ -n "$(cached "${name}_DIR")" ]; then
    # A config package, and its components' packages.
    components=$(sed -n 's/.*COMPONENTS \(.*\)/\1/p' <<<"$rest")
    for part in "" $components; do
      dir=$(cached "$name${part}_DIR")
      [ -n "$dir" ] || fail "find_package($name) found no $name$part"
      lower=$(tr '[:upper:]' '[:lower:]' <<<"$name$part")
      for file in "$dir/$name${part}Config.cmake" "$dir/$lower-config.cmake"; do
        [ -f "$file" ] && found+=("$(owner "$file")") && break
      done
    done
  else
    # A module of CMake's own: the files it found.
    variables=$(grep -oE "^${name}_[A-Za-z_]*:FILEPATH=" "$cache" | sed 's/:.*//' || true)
    [ "$name" = PkgConfig ] && variables=PKG_CONFIG_EXECUTABLE
    for variable in $variables; do
      found+=("$(owner "$(cached "$variable")")")
    done
  fi
  [ ${#found[@]} -gt 0 ] && [ -n "${found[*]// /}" ] || fail "cannot tell which package gives $command($name $rest)"
  for package in "${found[@]}"; do
    [ -n "$package" ] || fail "no installed package holds what $command($name $rest) found"
    needed+=("$package:$command($name)")
  done
done <<<"$calls"

missing=$(for entry in "${needed[@]}"; do
  grep -qx "${entry%%:*}" <<<"$build_depends" || echo "${entry%%:*} (for ${entry#*:})"
done | sort -u | tr '\n' ' ')
[ -z "$missing" ] || fail "Build-Depends lacks: $missing"
# What a build from source runs besides: debhelper and CMake with Ninja (debian/rules).
for tool in debhelper-compat cmake ninja-build; do
  grep -qx "$tool" <<<"$build_depends" || fail "Build-Depends lacks $tool"
done
echo "build-depends test: $(printf '%s\n' "${needed[@]%%:*}" | sort -u | tr '\n' ' ')"
