#!/bin/sh
# Renders the measured frequency response of each resampler preset as a PNG: the gain of a
# sweep of input tones, and the level of everything else the converter puts out (images,
# aliases, noise), relative to the tone. Needs gnuplot (Debian package gnuplot-nox) and a
# build with the benchmarks (the linux preset builds resampler_quality).
#
#   bench/resample/plot_response.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to build/linux, OUT_DIR to resampler-response; one PNG per conversion
# and preset: OUT_DIR/response-IN-OUT-qN.png.
set -eu
build_dir=${1:-build/linux}
out_dir=${2:-resampler-response}
quality_program=$build_dir/bin/resampler_quality
tones=${ZV_RESPONSE_TONES:-300}

if [ ! -x "$quality_program" ]; then
    echo "no $quality_program: build it first (cmake --build $build_dir --target resampler_quality)" >&2
    exit 1
fi
if ! command -v gnuplot > /dev/null; then
    echo "gnuplot is needed (apt-get install gnuplot-nox)" >&2
    exit 1
fi
mkdir -p "$out_dir"
data=$(mktemp)
trap 'rm -f "$data"' EXIT

for conversion in "44100 48000" "48000 44100"; do
    set -- $conversion
    in=$1
    out=$2
    for quality in 0 1 2 3; do
        "$quality_program" --response "$in" "$out" "$quality" "$tones" > "$data"
        title=$(head -n 1 "$data" | sed 's/^# //')
        png="$out_dir/response-$in-$out-q$quality.png"
        gnuplot <<PLOT
set terminal pngcairo size 1000,1000 font ",10"
set output "$png"
set multiplot layout 3,1 title "$title"
set grid
set xlabel "input tone (Hz)"
set ylabel "dB re input tone"
set key below
set xrange [0:$in/2]
set yrange [-200:10]
set title "whole band"
plot "$data" index 0 using 1:2 with lines lw 2 title "gain of the tone", \
     "$data" index 0 using 1:3 with lines title "everything else (images, aliases, noise)"
unset key
set title "passband"
set yrange [-0.2:0.05]
plot "$data" index 0 using 1:2 with lines lw 2
set title "transition band"
set autoscale x
set yrange [-200:10]
plot "$data" index 1 using 1:2 with lines lw 2, "$data" index 1 using 1:3 with lines
unset multiplot
PLOT
        echo "$png"
    done
done
