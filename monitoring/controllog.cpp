/*
 * Defines the logging category that the monitoring-control slots write to.
 */
#include "monitoring/controllog.h"

Q_LOGGING_CATEGORY(lcMonitoringControl, "vespera.monitoring.control")
