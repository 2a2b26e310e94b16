// Descriptors 0, 1 and 2 that the caller left closed are opened on
// /dev/null, so that no board file opened later takes one of their numbers
// and receives the error line or the batch report meant for them.
#pragma once

void OpenClosedStandardDescriptors();
