#!/usr/bin/env bash
# The library's shape, read from its includes: outside vantrel/ only the public headers of
# vantrel/include are included; the codec includes the standard library, the JSON library and
# itself, nothing of Qt; the session adds Qt and QCoro and never includes an operation; the public
# headers include nothing of Rollmere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
problems=()
includes() { grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' "$@" | sed -E 's/#[[:space:]]*include[[:space:]]*//'; }

# Outside the library: public headers alone.
while IFS= read -r hit; do
  file=${hit%%:*}
  header=$(sed -E 's/.*[<"](vantrel\/[^>"]+)[>"]$/\1/' <<<"$hit")
  [ -f "vantrel/include/$header" ] || problems+=("$file includes $header, which is not a public header")
done < <(git ls-files -- '*.cpp' '*.h' ':!vantrel/' | xargs grep -HnE '#[[:space:]]*include[[:space:]]*[<"]vantrel/' || true)

# Inside: each layer's allowed includes, for its headers and its sources alike.
check_layer() {
  local layer=$1 allowed=$2
  shift 2
  while IFS= read -r hit; do
    local file=${hit%%:*} header=${hit#*:*:}
    header=${header:1:${#header}-2}
    case "$header" in
      vantrel/*) [[ "$header" =~ ^vantrel/($allowed)/ || "$header" == "vantrel/$layer/"* ]] ||
        problems+=("$file ($layer) includes $header") ;;
      Q* | qcoro/* | QCoro*) [[ "$layer" != codec ]] || problems+=("$file (codec) includes $header") ;;
      common/debug_log.h) [[ "$layer" == operations && "$file" != *include/* ]] || problems+=("$file ($layer) includes $header") ;;
      nlohmann/*) ;;
      sys/*) [[ "$layer" != codec ]] || problems+=("$file (codec) includes $header") ;;
      */*) problems+=("$file ($layer) includes $header") ;;
      *) [[ "$hit" == *'<'* || "$header" != *.h ]] || [[ "$layer" != codec ]] ||
        problems+=("$file (codec) includes $header") ;;
    esac
  done < <(includes "$@")
}
check_layer codec codec vantrel/include/vantrel/codec/*.h vantrel/codec/*.cpp
check_layer session 'codec|session' vantrel/include/vantrel/session/*.h vantrel/session/*.cpp
check_layer operations 'codec|session|operations' vantrel/include/vantrel/operations/*.h vantrel/operations/*.cpp

if [ ${#problems[@]} -gt 0 ]; then
  printf 'library layers: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "library layers: $(git ls-files -- '*.cpp' '*.h' ':!vantrel/' | xargs grep -lE '#[[:space:]]*include[[:space:]]*[<"]vantrel/' | wc -l) files outside the library include public headers only"
