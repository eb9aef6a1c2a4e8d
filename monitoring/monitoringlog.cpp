/*
 * Defines the logging category through which monitoring code reports warnings and debug output.
 */
#include "monitoring/monitoringlog.h"

Q_LOGGING_CATEGORY(lcMonitoring, "vespera.monitoring")
