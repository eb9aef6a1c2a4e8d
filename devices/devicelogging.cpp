/*
 * Defines the logging category that the device code writes to.
 */
#include "devices/devicelogging.h"

Q_LOGGING_CATEGORY(lcDevices, "vespera.devices")
