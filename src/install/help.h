// The help text and the version block of install.
#pragma once

// Writes the full help to standard output: the four usage lines naming
// display_name, the description, one paragraph per option (decorated on
// capable terminals), the backup note and the common footer.
void print_install_help(void);

// Writes the version block of install to standard output, with the
// author's name spelled as the locale can show it.
void print_install_version(void);
