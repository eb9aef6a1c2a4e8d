#pragma once

// Shared rules of the backup's state.
namespace backupstate {

// At or below this free space (GiB) on drive D: no backup is started.
constexpr double minimumFreeGiB = 0.005;

} // namespace backupstate
