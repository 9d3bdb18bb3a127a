#pragma once

// Between the parts of the CD-drive library; not for its users.

#include "cd/akrip32.h"

// Sets what GetAspiLibError answers on the calling thread.
void SetAspiLibError(int32_t error);
// ReadTOC with MSF addresses whatever the handle's CDP_MSF setting (the CDDB query needs frame
// offsets, and must not change the handle's setting).
uint32_t ReadTocMsf(HCDROM handle, TTOC* toc);
