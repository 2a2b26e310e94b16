// How both programs start, after the console set-up: the integrity check
// of the program file, the 500 ms wait, the clear screen and the banner.
#pragma once

#include <string>
#include <string_view>

#include "common/frame.h"
#include "common/screen.h"

constexpr std::string_view kProgramVersion = "2.0";

// Halts when the program file fails its integrity check; else waits,
// clears the screen and paints `frame`'s banner.  Returns the version the
// banner shows.
std::string CheckProgramAndPaintBanner(Screen& screen, const ProgramFrame& frame);
