# install's command-line resolution under fuzzing: its refusals, --help and
# --version end with exit, which the target takes over so that each input
# comes back with its status.
target_link_options(install_options_fuzz PRIVATE -Wl,--wrap=exit)
