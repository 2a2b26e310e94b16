/*
 * Resolves a board file's two spellings through the shared SFPATH rule.
 */
#include "common/file_names.h"

SfLocation LocateBoardFile(const BoardFile& file) { return LocateSfFile(file.tail, file.bare); }
