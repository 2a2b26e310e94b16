// upbridge --check: the set-up check a sysop runs once the board's settings
// are written.  It looks, as the user the bridge runs as and with the same
// settings (the environment), at everything the bridge and the programs
// need: SFPATH and each DOSDRIVE_ directory, WORK (files can be created
// and renamed there), the board files the programs open, the programs, and
// the helper batch in the board's home.
#pragma once

#include <cstdio>

#include "upbridge/settings.h"

// Exit codes of the check.
constexpr int kCheckAllRight = 0;
constexpr int kCheckFindings = 1;

// Looks at the board that `checked` (the bridge's settings, checked as
// the bridge checks them) describes.  Writes one line per finding, each
// with its fix, to `out` (or one line saying all is right) and returns
// kCheckFindings or kCheckAllRight.
int CheckSetUp(const CheckedSettings& checked, std::FILE* out);
