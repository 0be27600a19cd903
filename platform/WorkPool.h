#pragma once

class QThreadPool;

namespace platform {

// The threads our own background jobs run on: scans, list sorts and prunes,
// layouts, measuring. Qt's raster engine cuts a large fill or image
// conversion into pieces, runs them on the global thread pool and waits for
// them on the painting thread; with our jobs on that pool too, a window's
// paint waited until a page's long job gave up a thread. The global pool is
// left to Qt.
//
// As many threads as the machine has cores. The jobs still queued or running
// when the application object goes are waited for then, as Qt waits for its
// own pool.
QThreadPool* workPool();

}  // namespace platform
