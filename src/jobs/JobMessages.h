#pragma once

// The job runner's messages live with the others, so the language-file checks see them.
#include "core/Messages.h"
