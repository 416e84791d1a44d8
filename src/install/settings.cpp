#include "install/settings.h"

// Constant-initialized: no code runs before main to set it up.
constinit install_settings settings;
