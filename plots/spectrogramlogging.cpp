/*
 * Defines the logging category that receives the spectrogram form's shutdown warnings.
 */
#include "plots/spectrogramlogging.h"

Q_LOGGING_CATEGORY(lcSpectrogram, "vespera.plots.spectrogram")
