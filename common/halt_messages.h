// The messages a run halts with when a board file or the program itself
// is not as it must be: one home for the halts and for the bridge's
// set-up check and status, which tell the sysop what a run would say.
#pragma once

constexpr char kHaltNoCreditFile[] = "Could not find UPTALLY.DAT";
constexpr char kHaltNoUsersFile[] = "Could not find SFUSERS.DAT";
constexpr char kHaltInvalidCreditFile[] = "Invalid UPTALLY File";
constexpr char kHaltNoWhosOnFile[] = "SFWHOSON.DAT not found!";
constexpr char kHaltProgramDamaged[] = "Program file damaged or altered!";
constexpr char kHaltProgramUnchecked[] = "Could not check the program file!";
