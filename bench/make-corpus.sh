#!/usr/bin/env bash
# Builds the comparison corpus in bench/corpus from images shipped in Debian
# packages (downloaded, unpacked locally, never installed or committed):
#   photo/      photographs, as lossless PNG sources (plus jpeg/ with the originals)
#   screenshot/ application screenshots
#   icon/       icons with transparency
#   drawing/    flat and smooth artwork
#   large/      one 17.9-megapixel photo, for the large-image effort tier
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${CORPUS_DIR:-$here/corpus}"
cache="$corpus/.debs"
mkdir -p "$cache" "$corpus"/{photo,jpeg,screenshot,icon,drawing,large}

packages=(mate-backgrounds gimp-help-en oxygen-icon-theme sway-backgrounds desktop-base)
( cd "$cache" && for p in "${packages[@]}"; do ls "$p"_*.deb >/dev/null 2>&1 || apt-get download -q "$p"; done )
unpacked="$cache/root"
if [ ! -d "$unpacked" ]; then
  mkdir -p "$unpacked"
  for deb in "$cache"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
fi

take() {  # take CATEGORY SOURCE [NAME]
  local category=$1 source="$unpacked/$2" name=${3:-$(basename "$2")}
  [ -f "$corpus/$category/${name%.*}.png" ] && return
  case "$source" in
    *.jpg|*.jpeg)
      cp "$source" "$corpus/jpeg/$name"
      djpeg -pnm "$source" | pnmtopng -compression 1 > "$corpus/$category/${name%.*}.png" ;;
    *) cp "$source" "$corpus/$category/$name" ;;
  esac
}

mate=usr/share/backgrounds/mate
for photo in LadyBird Dune RainDrops Storm TwoWings Garden YellowFlower Blinds; do
  take photo "$mate/nature/$photo.jpg"
done
take photo "$mate/abstract/Elephants_3840x2160.jpg"
take large "$mate/abstract/Elephants_5640x3172.jpg"

help=usr/share/gimp/2.0/help/en/images
take screenshot "$help/dialogs/mypaint-brushes-dialog.png"
take screenshot "$help/menus/file/save-as.png"
take screenshot "$help/dialogs/brushes-dialog.png"
take screenshot "$help/menus/file/new/advanced-dialog.png"
take screenshot "$help/menus/file/print-tab3.png"
take screenshot "$help/menus/image/color-management/assign-5.png"

oxygen=usr/share/icons/oxygen/base/256x256
for icon in apps/konqueror apps/digikam apps/akonadi apps/kmag actions/archive-insert-directory; do
  take icon "$oxygen/$icon.png"
done
take icon usr/share/desktop-base/debian-logos/logo-256.png

take drawing "$mate/abstract/Flow.png"
take drawing "$mate/abstract/Silk.png"
take drawing "$mate/abstract/Waves.png"
take drawing "$mate/desktop/Stripes.png"
take drawing usr/share/backgrounds/sway/Sway_Wallpaper_Blue_1920x1080.png

echo "Corpus ready in $corpus:"
for d in photo jpeg screenshot icon drawing large; do echo "  $d: $(ls "$corpus/$d" | wc -l) files"; done
