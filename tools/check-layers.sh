#!/bin/sh
# Fails when a layer reaches one that is not below it. The layers, lowest first:
# runtime/, then screen/ and scan/ (beside each other: neither reaches the other), then
# app/. A layer's sources include headers of their own layer and of those below only, and
# its library links only those below. Every library exports the project's root as its
# include path, so the compiler would take any of these; this check is what refuses them.
#
#   tools/check-layers.sh [ROOT]     # a line per breach on standard error, exit 1 if any
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# The layers a layer may reach.
below() {
  case $1 in
    runtime) echo "" ;;
    screen | scan) echo "runtime" ;;
    app) echo "runtime screen scan" ;;
  esac
}

breaches=0
for layer in runtime screen scan app; do
  allowed="$layer $(below "$layer")"
  for file in "$root/$layer"/*.h "$root/$layer"/*.cpp; do
    [ -f "$file" ] || continue
    # Each quoted include that names a folder: its line number and the folder.
    for hit in $(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" |
      sed 's|^\([0-9]*\):[^"]*"\([a-z_]*\)/.*|\1:\2|'); do
      line=${hit%%:*}
      target=${hit#*:}
      case " $allowed " in *" $target "*) continue ;; esac
      case " runtime screen scan app " in *" $target "*) ;; *) continue ;; esac
      echo "fenlimar: $layer/${file##*/}:$line: includes $target/, which is not below $layer/; the layers check fails" >&2
      breaches=$((breaches + 1))
    done
  done
  # The libraries its own CMakeLists links.
  for lib in $(sed -n 's/.*target_link_libraries(fenlimar_[a-z_]* \(.*\))/\1/p' "$root/$layer/CMakeLists.txt"); do
    target=${lib#fenlimar_}
    case " runtime screen scan app " in *" $target "*) ;; *) continue ;; esac
    case " $allowed " in *" $target "*) continue ;; esac
    echo "fenlimar: $layer/CMakeLists.txt: links $lib, which is not below $layer/; the layers check fails" >&2
    breaches=$((breaches + 1))
  done
done
[ "$breaches" -eq 0 ]
