// upbridge --status: what the sysop of a board must know now, a line each,
// with what to do: whether a bridge serves the board, the nodes' request,
// claim and answer files, the held logs, the credits waiting for upcredit
// and the free space of the board's drives.
#pragma once

#include <cstdio>

#include "upbridge/settings.h"

// Exit codes of the status.
constexpr int kStatusNothingToDo = 0;
constexpr int kStatusSysopNeeded = 1;

// Writes the status of the board `checked` describes to `out`; with
// `by_user`, a line for each user with credits waiting.  Returns
// kStatusSysopNeeded when a line asks the sysop to do something.
int ShowStatus(const CheckedSettings& checked, bool by_user, std::FILE* out);
