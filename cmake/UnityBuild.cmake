# Unity builds (VESK_UNITY, on in CI): each target's sources compiled in batches, so that the headers
# every file includes are parsed once per batch instead of once per file, which is most of a compile.
# A file whose file-local names (an anonymous namespace's constants and helpers) would meet another
# file's in one batch is compiled on its own: list it below, relative to the source root.
set(VESK_UNITY_SEPARATE
  core/channel/ProgramStarter.cpp
  core/objects/DeviceDat.cpp
  core/objects/OwnObjects.cpp
  core/objects/PDEV.cpp
  core/objects/VDEV.cpp
  core/os/caFunctions.cpp
  core/os/mutexSem.cpp
  core/planar/PlanarAdapter.cpp
  core/planar/PlanarSniffer.cpp
  core/requests/COMDProcessList.cpp
  core/requests/Message.cpp
  core/requests/POSQ.cpp
  core/requests/Process.cpp
  core/resources/ObjectSupport.cpp
  core/sio/Oracle.cpp
  core/sio/SIOAM.cpp
  core/sio/SIODEVICE.cpp
  core/sio/SioSlot.cpp
  core/sio/SioSniffer.cpp
  core/usbslot/HIDAM.cpp
  core/usbslot/HidDeviceChoice.cpp
  core/usbslot/HidamDevices.cpp
  core/usbslot/HidamInterfaces.cpp
  core/usbslot/RegisterHidDevices.cpp
  core/slots/ADAPTER.cpp
  core/tests/DispatchTest.cpp
  core/tests/OracleTest.cpp
  core/tests/SioFrameFuzz.cpp
  core/tests/SioSnifferTest.cpp
  drivers/kivdcs/DcsStartIo.cpp
  opos/controls/CToneCtrl.cpp
  platform/base/Handle.cpp
  platform/sync/MutexObject.cpp
  platform/ui/dialogs/Menu.cpp
  platform/ui/ViewBackend.cpp
  platform/ui/transport/WindowDirectory.cpp
  platform/ui/WindowTable.cpp
  sim/control/tests/SioControlTest.cpp
  sim/usbtree/devices/SimUsbDeviceBehaviour.cpp
  kivusb/USBFLASH.cpp
  sim/kivsim/tests/SioDevicesTerminalTest.cpp
  sim/kivsim/tests/SioTerminalTest.cpp
  sim/tests/NvramTest.cpp
  core/objects/DEVICE.cpp
  core/os/eventSem.cpp
  core/resources/ResourceFile.cpp
  platform/shm/tests/ObjectOwnershipTest.cpp
  platform/sync/tests/ThreadTest.cpp
  platform/sync/tests/WaitTest.cpp
  # X11's headers define macros (Status, Bool, None) that must not meet the next file of a batch.
  platform/base/ResourceDatabase.cpp
  core/tests/ResourceFileFuzz.cpp
  platform/ui/view/DialogPainter.cpp
  platform/ui/view/DisplayView.cpp
  platform/ui/view/PngFile.cpp
  platform/ui/view/TopWindow.cpp
  platform/ui/view/X11View.cpp
  platform/ui/view/tests/XvfbDisplay.cpp
  # Each of the core library's modules names itself in kModule.
  core/log/RegistryFaultLog.cpp
  core/objects/COMD.cpp
  core/os/FsIdentityScope.cpp
  core/slots/SLOT.cpp
  plugins/sio/SioIdentity.cpp
  server/StartFiles.cpp
  server/TerminalLoss.cpp
)

# Source file properties belong to the directory that made the target: set it in every directory.
function(vesk_unity_separate_in dir)
  foreach(file IN LISTS VESK_UNITY_SEPARATE)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vesk_unity_separate_in(${sub})
  endforeach()
endfunction()
