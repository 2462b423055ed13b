// The devices of a terminal description on the SIO card's link, in this process: the host made them,
// attached them to the card's firmware, and lends KIVSIMCTL its hands on them. The link is driven here
// from the card's side (frames straight to the device), so only the path from the control device to the
// link is under test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/SioDeviceProtocol.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/ManualClock.h"
#include "sim/control/SimControl.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/InProcessHost.h"
#include "sim/kivsim/tests/SioTestTerminal.h"
#include "sim/sio/LinkControlBytes.h"
#include "sim/tests/TempDir.h"

namespace {

using sim::sio::informationControl;
using sim::sio::receiveReadyControl;

const std::string kTerminal = kivsimtest::sioTerminal(
    "card1.port11.addr10: keyboard\n"
    "card1.port11.addr20: display\n"
    "card1.port11.addr35: printer\n"
    "card1.port11.addr54: drawer\n");

// Walks a key press from the control device to the keyboard on the link. A key pressed before the
// card's side has asked the keyboard anything is kept, and it leaves only after the identify
// exchange and an acknowledgement. A key pressed once the link is running is sent straight away.
TEST(SioDevicesTerminal, KeyPressedThroughTheControlDeviceReachesTheLink) {
    // link->poll and link->receive are given this clock's time. The clock never moves in this
    // test, so no timer in the link can fire between the steps.
    plat::ScopedManualClock clock;
    simtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The host's registry goes into the temporary directory, and the test clears the path again at
    // its end.
    plat::regSetStorePath(dir.file("registry.dat"));
    std::string error;
    const auto description = kivsim::parseTerminalDescription(kTerminal, dir.file(""), error);
    ASSERT_TRUE(description) << error;
    kivsimtest::InProcessHost host;
    // poll is false, so no host thread services the card. The link moves only when the test calls
    // poll and receive itself.
    ASSERT_TRUE(host.start(*description, /*poll=*/false, error)) << error;
    const auto devices = host->sioDevices();
    EXPECT_EQ(devices->model(0, 0x11, 0x20), sim::sio::SioDeviceModel::Display);
    EXPECT_TRUE(devices->printer(0, 0x11, 0x35));
    EXPECT_TRUE(devices->drawer(0, 0x11, 0x54));
    const auto link = host->sioFirmware(0)->device(0x11, 0x10);
    ASSERT_TRUE(link);
    // The press has to reach the same keyboard object that the firmware polls, or the answers
    // below would never show the key.
    ASSERT_EQ(link, devices->link(0, 0x11, 0x10)) << "the card's firmware polls the keyboard made";

    std::shared_ptr<plat::DeviceBackend> backend;
    for (const auto& device : host->userDevices()) {
        // If the host lists no control device, backend stays null and registration is refused,
        // which the next assertion catches.
        if (device.name == simctl::kControlDevice) backend = device.backend;
    }
    plat::ScopedDeviceBackend registered(simctl::kControlDevice, backend);
    ASSERT_EQ(registered.result(), 0u);
    plat::Handle file = plat::kNullHandle;
    ASSERT_EQ(plat::createFile(std::string("\\\\.\\") + simctl::kControlDevice,
                               plat::GENERIC_READ | plat::GENERIC_WRITE, 0, false, file),
              0u);
    const auto press = [&](uint8_t key, uint8_t shift) {
        // Names card 1, port 0x11 and address 0x10, the keyboard described in kTerminal.
        const simctl::SioKey in{{1, 0x11, 0x10, 0}, key, shift, {}};
        simctl::SioResult out{99};
        uint32_t bytes = 0;
        EXPECT_EQ(plat::deviceIoControl(file, simctl::kPressSioKey, &in, sizeof in, &out, sizeof out, &bytes,
                                        nullptr),
                  0u);
        return static_cast<simctl::SioOutcome>(out.outcome);
    };
    // The keyboard's next answer to a poll: control byte and data.
    const auto answer = [&] {
        // No frame gives an empty vector, which then fails every comparison below.
        const auto f = link->poll((*clock).monotonicMs());
        if (!f) return std::vector<uint8_t>{};
        std::vector<uint8_t> got{f->control};
        got.insert(got.end(), f->data.begin(), f->data.end());
        return got;
    };
    const auto fromHost = [&](uint8_t control, std::vector<uint8_t> data = {}) {
        link->receive(sim::sio::LinkFrame::make(0x11, 0x10, control, data), (*clock).monotonicMs());
    };

    // Kept: nothing has yet asked the keyboard anything, so it holds the key back.
    EXPECT_EQ(press(5, 1), simctl::SioOutcome::Kept);
    EXPECT_EQ(answer(), (std::vector<uint8_t>{receiveReadyControl(0)})) << "nothing before it was asked";
    fromHost(informationControl(0, 0), {siodev::kIdentify});
    // The keyboard's frames carry a first argument that grows with each one it sends (0, 1, 2).
    // The second argument stays 1, because the host sent one information frame.
    EXPECT_EQ(answer(), (std::vector<uint8_t>{informationControl(0, 1), siodev::kIdentity,
                                              siodev::kTypeKeyboard, 0x41, 0x10}));
    // Acknowledging the identity frees the kept key, which is the next answer.
    fromHost(receiveReadyControl(1));
    EXPECT_EQ(answer(), (std::vector<uint8_t>{informationControl(1, 1), siodev::kKey, 5, 1}));
    fromHost(receiveReadyControl(2));
    // Sent: the link is already running, so the key goes out without being kept.
    EXPECT_EQ(press(6, 0), simctl::SioOutcome::Sent);
    EXPECT_EQ(answer(), (std::vector<uint8_t>{informationControl(2, 1), siodev::kKey, 6, 0}));
    // 3 is the identity answer plus the two keys.
    EXPECT_EQ(link->counters().dataSent, 3u);

    // The handle is closed before the host that made the backend is reset.
    EXPECT_EQ(plat::closeHandle(file), 0u);
    host.reset();
    plat::regSetStorePath({});
}

}  // namespace
