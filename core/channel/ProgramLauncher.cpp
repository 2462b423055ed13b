/*
 * Keeps one launcher for the whole process behind a lock. chLaunchProgram copies it under that
 * lock and calls the copy outside it, so a slow launcher never blocks chSetProgramLauncher, and a
 * launcher swapped out mid-call runs to its end.
 */
#include "core/channel/ProgramLauncher.h"

#include <cerrno>
#include <mutex>

#include "platform/base/Handle.h"
#include "platform/process/ProcessControl.h"

namespace {

std::mutex gLauncherLock;
ProgramLauncher gLauncher;

}  // namespace

ProgramLauncher chSetProgramLauncher(ProgramLauncher launcher) {
    std::lock_guard guard(gLauncherLock);
    // The swap leaves the replaced launcher in the parameter, which is returned.
    std::swap(gLauncher, launcher);
    return launcher;
}

LaunchResult chLaunchProgram(const ProgramLaunch& launch) {
    ProgramLauncher launcher;
    {
        std::lock_guard guard(gLauncherLock);
        launcher = gLauncher;
    }
    return launcher ? launcher(launch) : launchDetached(launch);
}

LaunchResult launchDetached(const ProgramLaunch& launch) {
    plat::Handle process = plat::kNullHandle;
    const uint32_t error = plat::spawnProcess(launch.program, launch.argv, {}, process);
    if (error != plat::ERROR_SUCCESS) {
        // Read at once, before any later call can overwrite errno.
        const int cErrno = errno;
        return {false, error, cErrno};
    }
    plat::closeHandle(process);
    return {true, 0, 0};
}
