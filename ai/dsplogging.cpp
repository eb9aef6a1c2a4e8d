/*
 * Defines the category under which the spectrogram code logs.
 */
#include "ai/dsplogging.h"

Q_LOGGING_CATEGORY(lcAiDsp, "vespera.ai")
