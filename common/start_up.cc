/*
 * Checks the program file before anything is drawn, so that a program that fails the check ends
 * with a message instead of its banner.
 */
#include "common/start_up.h"

#include "common/halt_messages.h"
#include "common/self_check.h"
#include "common/text_value.h"

std::string CheckProgramAndPaintBanner(Screen& screen, const ProgramFrame& frame) {
  SealCheck check = CheckProgramFile();
  if (check != SealCheck::kIntact) {
    // Nothing has been opened yet; say so where every failure is said.
    screen.GoTo(1, kMessageRow);
    screen.SetForeground(kWhite);
    screen.SetBackground(kBlack);
    HaltWithMessage(screen,
                    check == SealCheck::kDamaged ? kHaltProgramDamaged : kHaltProgramUnchecked);
  }
  screen.Wait(500);
  screen.ClearScreen();
  // Cut once, so the banner and the caller get the same text.
  std::string version = CutText(kProgramVersion, kMaxVersion);
  PaintBanner(screen, frame, version);
  return version;
}
