#!/usr/bin/env bash
# Draws the two logo pictures (ImageMagick), at four times their size and then reduced, for smooth edges,
# and makes the shutter sound (python3, lame).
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

# Shutter sound: two short filtered noise bursts (the blades opening and closing) over a low thump,
# about 80 ms in all, 44.1 kHz mono, encoded to MP3 (lame). The noise is seeded: the file is reproducible.
python3 - <<'PY'
import math, random, struct, wave
rate = 44100
n = int(rate * 0.080)
rng = random.Random(1234)
samples = [0.0] * n
def burst(start_ms, decay_ms, gain):
    start = int(rate * start_ms / 1000)
    low = 0.0
    for i in range(start, n):
        t = (i - start) / rate
        noise = rng.uniform(-1.0, 1.0)
        low += 0.35 * (noise - low)  # soften the hiss
        samples[i] += gain * (noise - 0.6 * low) * math.exp(-t * 1000 / decay_ms)
burst(0, 6, 0.9)
burst(34, 9, 0.7)
for i in range(n):
    t = i / rate
    samples[i] += 0.5 * math.sin(2 * math.pi * 140 * t) * math.exp(-t * 1000 / 12)
peak = max(abs(s) for s in samples) or 1.0
fade = int(rate * 0.004)
with wave.open("shutter.wav", "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(rate)
    frames = bytearray()
    for i, s in enumerate(samples):
        if i >= n - fade:
            s *= (n - i) / fade
        frames += struct.pack("<h", int(max(-1.0, min(1.0, 0.85 * s / peak)) * 32767))
    out.writeframes(bytes(frames))
PY
lame --quiet --preset cbr 96 -m m --resample 44.1 --noreplaygain shutter.wav shutter.mp3
rm -f shutter.wav
