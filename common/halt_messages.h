// The halt messages that the bridge's set-up check and status quote, to
// tell the sysop what a run would say: one home for the halt and for the
// quote.
#pragma once

constexpr char kHaltNoCreditFile[] = "Could not find UPTALLY.DAT";
constexpr char kHaltNoUsersFile[] = "Could not find SFUSERS.DAT";
constexpr char kHaltInvalidCreditFile[] = "Invalid UPTALLY File";
constexpr char kHaltNoWhosOnFile[] = "SFWHOSON.DAT not found!";
constexpr char kHaltProgramDamaged[] = "Program file damaged or altered!";
constexpr char kHaltProgramUnchecked[] = "Could not check the program file!";
