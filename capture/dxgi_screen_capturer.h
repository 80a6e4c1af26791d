// The Desktop Duplication capturer: the preferred capturer of one monitor. It
// copies only the changed rectangles of each new desktop image while they are
// few and small, hands out the previous image marked unchanged when no new
// one comes within 20 ms, and refuses the set-ups on which duplication is
// unreliable (a Matrox G200 adapter, all displays over several monitors, a
// rotated display), reporting each as one line of text.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "capture/screen_capturer.h"

namespace ksv::agent {

// A Desktop Duplication capturer of monitor index monitor (an index that does
// not exist means all displays); null with the reason in error when it
// cannot be started.
std::unique_ptr<ScreenCapturer> CreateDxgiCapturer(int monitor, std::string& error);

// Guards the record of the monitor indices (as asked for) on which a
// Desktop Duplication capturer has started since the process began. Taken
// inside CapturerRegistryMutex when a capturer starts in a factory.
extern std::mutex DesktopDuplicationMonitorsMutex;

// Whether a Desktop Duplication capturer ever started for monitor.
bool DesktopDuplicationWorkedOn(int monitor);

// Forgets every recorded monitor. Tests only.
void ResetDesktopDuplicationMonitorsForTests();

}  // namespace ksv::agent
