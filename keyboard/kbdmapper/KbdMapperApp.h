// The application object of kbdmapper: binds the client device API the way this program uses it and
// runs the device list as the main window; the program ends when it closes.
#pragma once

namespace kbdmapper {

class KbdMapperApp {
  public:
    // Runs the main window on the calling thread: 0 once it closed, 1 when it could not be made.
    int Run();
};

}  // namespace kbdmapper
