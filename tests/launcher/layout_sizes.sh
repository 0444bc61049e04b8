#!/bin/bash
# The launcher's real window on screens of 1024 x 768, 1280 x 800 and
# 1920 x 1080 (each a private Xvfb server through run_xvfb.sh), from a copy
# of psxtool in a scratch folder with its own configuration folders:
#   layout_sizes.sh PSXTOOL DISC RUN_XVFB
# On each screen the window must fit the screen, and the dashboard, the
# settings (also with a tooltip shown), the controller page and the first-run
# wizard (also with its built-in browser open) are each dumped (the driver's "layout:") and checked by
# check_layout.py: no control leaves its window, no window its parent, no
# two controls overlap, no tooltip covers its control. A shot of each is
# kept beside the dump. Exit 0 passed, 1 failed.
set -u
PSXTOOL=$1 DISC=$2 XVFB=$3
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d /tmp/brevian-layout-XXXXXX)
keep=0
trap '[ $keep = 0 ] && rm -rf "$T"' EXIT
fail() {
    keep=1
    echo "FAIL: $*"
    echo "(kept in $T)"
    exit 1
}
unset LNG_FORCE_USABLE_BOUNDS LNG_FORCE_SCALE LNG_SMOKE_FRAMES RECOMP_DISC_HINT
for screen in 1024x768 1280x800 1920x1080; do
    W=${screen%x*} H=${screen#*x}
    D=$T/$screen
    mkdir -p "$D/home" "$D/config"
    cp "$PSXTOOL" "$D/psxtool"
    S="wait:3;layout:$D/dash.txt;wait:1;shot:$D/dash.png"
    S="$S;view:settings;wait:3;layout:$D/settings.txt;wait:1;shot:$D/settings.png"
    # A tooltip shown (it appears after a delay) beside its control.
    S="$S;hover:##supersampling;wait:60;layout:$D/tooltip.txt;wait:1;shot:$D/tooltip.png"
    S="$S;view:controller;wait:3;layout:$D/controller.txt;wait:1;shot:$D/controller.png"
    (cd "$D" && HOME=$D/home XDG_CONFIG_HOME=$D/config XVFB_SCREEN=${screen}x24 LNG_SCRIPT="$S" \
        "$XVFB" ./psxtool launcher --initial "$DISC" >"$D/out.txt" 2>"$D/err.txt") || fail "$screen: psxtool launcher"
    # The wizard, and its built-in browser opened on the disc's folder.
    S="wait:20;layout:$D/wizard.txt;wait:1;shot:$D/wizard.png"
    S="$S;press:Browse Disc##setup;wait:3;layout:$D/browser.txt;wait:1;shot:$D/browser.png"
    (cd "$D" && HOME=$D/home XDG_CONFIG_HOME=$D/config XVFB_SCREEN=${screen}x24 LNG_SCRIPT="$S" RECOMP_DISC_HINT=$DISC \
        "$XVFB" ./psxtool launcher --setup >>"$D/out.txt" 2>>"$D/err.txt") || fail "$screen: psxtool launcher --setup"
    grep -q '^tooltip_for ' "$D/tooltip.txt" || fail "$screen: no tooltip shown over the settings"
    for page in dash settings tooltip controller wizard browser; do
        [ -s "$D/$page.txt" ] || fail "$screen $page: no layout dump ($(tail -3 "$D/err.txt"))"
        read -r _ VW VH < <(head -1 "$D/$page.txt")
        [ "$VW" -le "$W" ] && [ "$VH" -le "$H" ] || fail "$screen $page: a ${VW}x${VH} window on a $screen screen"
        python3 "$HERE/check_layout.py" "$D/$page.txt" "${VW}x${VH}" >"$D/$page.check" ||
            fail "$screen $page: $(cat "$D/$page.check")"
        [ -s "$D/$page.png" ] || fail "$screen $page: no shot"
    done
    echo "$screen ok"
done
exit 0
