#!/bin/sh
# Makes the reference fixtures of the movie tests with Debian's ffmpeg, an encoder and
# decoder independent of the project's own. Run once by hand where ffmpeg is installed
# (apt-get install ffmpeg); the build never runs it and the outputs are checked in.
# Made with "ffmpeg version 5.1.9-0+deb12u1".
set -eu
cd "$(dirname "$0")"
ff="ffmpeg -hide_banner -loglevel error -y"

# 32 x 32, 9 pictures, coded I B B P B B I B P: two groups, B pictures across the
# group boundary; a window panning over a larger test card gives real motion.
$ff -f lavfi -i "testsrc2=size=160x120:rate=30,crop=32:32:'20+n*1.5':'10+n*2.5'" -frames:v 9 \
    -c:v mpeg1video -g 6 -bf 2 -q:v 3 -f mpeg1video ipb_32x32.m1v
$ff -f mpegvideo -i ipb_32x32.m1v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p ipb_32x32.yuv

# 40 x 24 (2.5 x 1.5 macroblocks, so both sizes round up), 5 pictures I B P B P at a
# fine quantiser (many coefficients, escapes) with both quantiser matrices sent.
intra=8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,83
inter=16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,26,27,20,21,22,23,25,26,27,28,21,22,23,24,26,27,28,30,22,23,24,26,27,28,30,31,23,24,25,27,28,30,31,33
$ff -f lavfi -i "testsrc2=size=160x120:rate=30,crop=40:24:'60-n*2':'30+n*1.5'" -frames:v 5 \
    -c:v mpeg1video -g 12 -bf 1 -q:v 2 -intra_matrix $intra -inter_matrix $inter -f mpeg1video odd_40x24.m1v
$ff -f mpegvideo -i odd_40x24.m1v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p odd_40x24.yuv

# Stereo 48 kHz ADX, 2,000 sample frames of two tones (the encoder pads to 2,016, 63
# blocks a channel, and ends with an end block); high-pass cutoff 500 Hz.
$ff -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)+0.25*sin(2*PI*5000*t)|0.7*sin(2*PI*660*t)*cos(2*PI*25*t):s=48000:d=1" \
    -af atrim=end_sample=2000 -ac 2 -c:a adpcm_adx -f adx tone_2016.adx
$ff -f adx -i tone_2016.adx -f s16le -c:a pcm_s16le tone_2016.s16le
