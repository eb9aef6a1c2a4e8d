#pragma once

// The modem's data connection, each call with its own interface manager and time-outs.
// They work only when exactly one modem interface exists and report to the debug output.

// Connects with the first default profile that carries an access string; further default
// profiles are only logged.
void connectWWAN();
void disconnectWWAN();
// Activation state of the modem's connection (0 none, 1 activated, 2 activating,
// 3 deactivated, 4 deactivating); 0 whenever it cannot be read.
int wwanConnectionState();
