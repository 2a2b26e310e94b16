/*
 * Locates a board file by passing its tail and bare to LocateSfFile.
 */
#include "common/board_files.h"

SfLocation LocateBoardFile(const BoardFile& file) { return LocateSfFile(file.tail, file.bare); }
