/*
 * Provides the fixtures the device tests share. ScratchComd builds a COMD whose home is a fresh
 * temporary directory and publishes it in pcomd for its lifetime. PostedMessages and this
 * program's COMD::PostClientMessage share a mutex-guarded flag and vector, so the client messages
 * posted while a recorder lives can be taken out and compared. acquire and releaseAndCloseAll
 * drive a VDEV through IOCtl under its lock, the way a client would.
 */
#include "core/tests/DeviceFakes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/requests/AppMessage.h"

namespace devtest {

namespace {

std::mutex gPostedLock;
bool gRecording = false;
std::vector<PostedMessage> gPosted;

}  // namespace

ScratchComd::ScratchComd() {
    // The process id and mkdtemp's random suffix keep the directories of parallel test processes
    // apart.
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vesk-dev-" + std::to_string(getpid()) + "-XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    home_ = pattern;
    std::filesystem::create_directories(home_ / "bin");
    comd_ = std::make_unique<COMD>();
    comd_->SetHomeDirectory(home_.c_str());
    // The previous pcomd is saved so the destructor can put it back.
    previous_ = pcomd;
    pcomd = comd_.get();
}

ScratchComd::~ScratchComd() {
    // pcomd is restored before the COMD is destroyed, so it never points at a freed object.
    pcomd = previous_;
    comd_.reset();
    std::error_code ignored;
    // Errors from the removal are ignored, so a leftover directory does not fail the test.
    std::filesystem::remove_all(home_, ignored);
}

void ScratchComd::writeDeviceDat(std::string_view bytes) const {
    std::ofstream out(home_ / "bin" / "device.dat", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

PostedMessages::PostedMessages() {
    std::lock_guard guard(gPostedLock);
    // Clearing here drops anything left from an earlier recorder, so take() only sees this
    // recorder's messages.
    gPosted.clear();
    gRecording = true;
}

PostedMessages::~PostedMessages() {
    std::lock_guard guard(gPostedLock);
    gRecording = false;
    gPosted.clear();
}

std::vector<PostedMessage> PostedMessages::take() {
    std::lock_guard guard(gPostedLock);
    std::vector<PostedMessage> taken;
    // Swapping hands the messages over and leaves the vector empty for the next take().
    taken.swap(gPosted);
    return taken;
}

int acquire(VDEV& vdev) {
    int out = 0;
    vdev.Lock();
    const int rc = vdev.IOCtl(POS_SYS_ACQUIRE_DEVICE, {}, out);
    vdev.Unlock();
    return rc;
}

void releaseAndCloseAll(std::vector<std::unique_ptr<VDEV>>& vdevs) {
    for (auto& v : vdevs) {
        int out = 0, count = 0;
        v->Lock();
        // The statuses of the release and the close are ignored.
        v->IOCtl(POS_SYS_RELEASE_DEVICE, {}, out);
        v->Unlock();
        v->Close(count);
    }
    vdevs.clear();
}

}  // namespace devtest

// The test program's delivery: it takes the place of the library's for every call the devices make.
void COMD::PostClientMessage(MsgQueueInfo* queue, uint32_t msg, uint32_t mp1, uint32_t mp2) {
    // Devices may post from other threads, so the flag and the vector are only touched under the
    // lock. Nothing is recorded while no PostedMessages lives.
    std::lock_guard guard(devtest::gPostedLock);
    if (devtest::gRecording) devtest::gPosted.push_back({queue, msg, mp1, mp2});
}
