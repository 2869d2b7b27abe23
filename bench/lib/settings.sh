# Sourced by the start-up benchmarks.
#
#   bench_settings_file FILE
#       Writes FILE as the first close at minute 7 with the default place and
#       size leaves the settings file (248 bytes): what every measured start reads.
bench_settings_file() {
  printf '%s\r\n' ';ini file for ZOR514' ';' '[Previously]' \
    ';Records minutes past hour application last opened.' 'Opened At=7' '' \
    '[Position and size]' ";Records position and size of application's form" \
    'Top of window- from top of screen=10' 'Left=30' 'Height=100' 'Width=500' >"$1"
}
