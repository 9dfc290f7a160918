#pragma once

#include <QThreadPool>

namespace veltrim {

// The threads that start cameras and let go of them.
//
//     cameraWork().start([camera = std::move(camera)]() mutable { camera.reset(); });
//
// - Starting a camera waits up to seconds for its first picture, and
//   destroying one waits for the camera's own thread: neither may happen on
//   the main thread.
// - That camera thread draws its pictures with Qt's raster engine, which
//   splits large fills over Qt's global thread pool and waits for them.
//   Waiting there could take every thread of that pool (two on a two-core
//   machine) and leave the camera's drawing waiting for ever, so the waiting
//   happens in a pool of its own.
// - The application waits for this pool before it takes its windowing and
//   fonts down: a camera let go of just before quitting would otherwise still
//   be drawing while they go, and crash the program on its way out.
QThreadPool &cameraWork();

} // namespace veltrim
