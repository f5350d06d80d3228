# Shell helper for the window programs run under Wine: a fresh 64-bit prefix for a display
# without a window manager. Source it.

# Makes the Wine prefix `prefix` afresh for `wine` (the wine64 loader) and exports what every
# later Wine call needs: WINEPREFIX, a 64-bit prefix, no .NET or HTML runtimes (their installers
# would ask), no debug lines. Windows in it are left to Wine, as no window manager runs on the
# display: Wine draws their frames itself and does not wait for a manager's answer each time a
# window goes away. Every step is bounded; answers non-zero when the prefix was not made.
fresh_wine_prefix() {  # wine, prefix
  export WINEPREFIX=$2
  export WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG=-all
  rm -rf "$WINEPREFIX"
  timeout 180 "$1" wineboot -i >/dev/null 2>&1 || return 1
  timeout 60 "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >/dev/null 2>&1
}

# Copies Wine's own Tahoma (the dialog font of the Windows the updater was made for) and Marlett
# (the caption buttons' font) into the prefix's Fonts folder, where Wine finds them before its
# substitutes. Nothing when the fonts are not installed.
copy_windows_fonts() {
  local font
  for font in tahoma.ttf tahomabd.ttf marlett.ttf; do
    if [ -f "/usr/share/wine/fonts/$font" ]; then
      cp "/usr/share/wine/fonts/$font" "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
  done
}
