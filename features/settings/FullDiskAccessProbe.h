#pragma once

// Whether Full Disk Access looks granted: one of the privacy databases can
// be read, or the Mail or Safari folder of the home Library can be listed.
// Paths come from the roots (system root and home), so tests probe fixture
// trees. Callable from any thread; opens only regular files and folders, so
// a FIFO or a device named like the database never blocks the probe.
namespace settings {
bool probeFullDiskAccess();
}
