#!/usr/bin/env bash
# Draws the two logo pictures (ImageMagick), at four times their size and then reduced, for smooth edges.
set -euo pipefail
cd "$(dirname "$0")"
BRAND='#0E1338'

# Splash mark: a lens in a ring.
convert -size 1024x1024 xc:none \
  -fill none -stroke "$BRAND" -strokewidth 56 -draw "circle 512,512 512,64" \
  -stroke none -fill "$BRAND" -draw "circle 512,512 512,200" \
  -fill none -stroke white -strokewidth 40 -draw "circle 512,512 512,352" \
  -stroke none -fill white -draw "circle 512,512 512,448" \
  -fill 'rgba(255,255,255,0.85)' -draw "circle 664,368 664,332" \
  -resize 256x256 PNG32:lumzor.png

# Application logo: a white camera on a rounded brand square.
convert -size 1024x1024 xc:none \
  -stroke none -fill "$BRAND" -draw "roundrectangle 32,32 992,992 232,232" \
  -fill white -draw "polygon 376,336 440,248 584,248 648,336" \
  -draw "roundrectangle 184,320 840,784 80,80" \
  -fill "$BRAND" -draw "circle 512,552 512,392" \
  -fill white -draw "circle 512,552 512,452" \
  -fill "$BRAND" -draw "circle 512,552 512,508" \
  -draw "circle 732,408 732,380" \
  -resize 256x256 PNG32:logo_application.png
