/*
 * Describes the update progress window, whose confirmed close cancels the update.
 */
#pragma once

#include "../frame/services.h"

const WindowDescription& ProgressWindow();
/* Returns false unless the user confirms. */
bool OnQueryClose();

extern const char* const LabelText;
extern const char* const CloseWarning;
extern const char* const CloseQuestion;
extern const char* const CloseTitle;
