#pragma once

// Work that must end with the application object, not with the process:
// threads that hand their results to the main thread's event loop, or draw
// with the application's fonts, are stopped or waited for before those go.
//
//   atApplicationEnd([] { pool().waitForDone(); });
//
// The routine runs early in the running application's teardown (before its
// event loop, windowing and fonts are taken down), once for each application
// it was registered with: registering it again under the same application
// does nothing. Main thread only.

namespace veltrim {

void atApplicationEnd(void (*routine)());

} // namespace veltrim
