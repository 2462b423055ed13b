// kbdmapper against the real device server: kivsim plays the default terminal (an SIO keyboard on card 1,
// port 0x11, and the planar keyboard), KIVCTRL serves it, and kbdmapper's dialogs run in this process
// with kivlib32 from the scratch tree. Detection lists both keyboards from the server's online messages;
// the SIO keyboard's keys, struck at the simulated terminal, reach the key map through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "client/ClientApiBinding.h"
#include "keyboard/kbdmapper/DeviceListDialog.h"
#include "keyboard/kbdmapper/KbdMapperResources.h"
#include "keyboard/kbdmapper/tests/KbdMapperFixture.h"
#include "platform/base/InstallRoot.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using namespace kbdmapper;
using kbdmappertest::lines;
using kbdmappertest::pumpUntil;
using Strings = std::vector<std::string>;

constexpr char kSioKeyboard[] = "CHECKOUT_KEYBOARD_A @ (Port=0x11,Slot=0x1,DeviceNumber=0x10) ";
constexpr char kPlanarKeyboard[] = "SYSTEM_ATTACHED_KBD @ (Port=0x0,Slot=0x0,DeviceNumber=0x81) ";
constexpr vesktest::SioPlace kSioPlace{1, 0x11, 0x10};
// The USB POS keyboard comes online in the USB slot (slot 8) once its manager has settled.
bool isUsbKeyboard(const std::string& line) {
    return line.find(",Slot=0x8,") != std::string::npos;
}

class KbdMapperEndToEnd : public kbdmappertest::KbdMapperFixture {
  protected:
    void SetUp() override {
        KbdMapperFixture::SetUp();
        // The card's self-test as short as the firmware allows, so that the devices come online soon.
        install_.writeFile("bin/terminal.kiv",
                           install_.readFile("bin/terminal.kiv") + "card1.sioSelfTestMs: 100\n");
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started()) << "kivsim did not start";
        server_ = vesktest::startServer(install_);
        ASSERT_TRUE(server_.started()) << "KIVCTRL did not start";
        plat::setInstallRoot(install_.root());
        kivclient::setClientApiPolicy(kivclient::ClientApiPolicy::keyMapper());
        hands_.emplace();
        ASSERT_TRUE(hands_->ready());
    }
    void TearDown() override {
        if (server_.started()) {
            EXPECT_TRUE(vesktest::stopServer(server_, 10s));
        }
        KbdMapperFixture::TearDown();
    }

    vesktest::ScratchInstall install_{"KIVCTRL", "kivsim", "kivsimctl", "terminal.kiv"};
    vesktest::Child kivsim_;
    vesktest::Child server_;
    std::optional<vesktest::TerminalHands> hands_;
};

TEST_F(KbdMapperEndToEnd, DetectsTheKeyboardsAndRecordsAPosKeyboardsKeysThroughTheServer) {
    Strings listed, recorded, keyMapBoxes;
    std::string caption;
    at("  CHECKOUT_KEYBOARD_A", [&](plat::Dialog& d, plat::UiDriver& drive) {
        caption = d.caption();
        keyMapBoxes = takeBoxes();  // none: opened and acquired
        EXPECT_TRUE(hands_->pressSioKey(kSioPlace, 0x41));
        EXPECT_TRUE(hands_->pressSioKey(kSioPlace, 0x0D, 1));
        EXPECT_TRUE(pumpUntil([&] { return d.listBox(IDC_SCAN_CODES)->count() >= 2; }))
            << "the keys did not arrive";
        recorded = lines(d, IDC_SCAN_CODES);
        EXPECT_EQ(d.control(IDC_TOTAL_KEYS)->text(), " 2");
        EXPECT_TRUE(drive.click(plat::IDCANCEL));
    });
    at("Customize Keyboard", [&](plat::Dialog& d, plat::UiDriver& drive) {
        EXPECT_TRUE(drive.click(IDC_DETECT));
        EXPECT_TRUE(takeBoxes().empty());
        EXPECT_TRUE(d.control(plat::IDOK)->enabled());
        EXPECT_FALSE(d.control(IDC_DETECT)->enabled());
        EXPECT_TRUE(pumpUntil([&] {
            const Strings now = lines(d, IDC_DEVICE_LIST);
            return std::count(now.begin(), now.end(), kSioKeyboard) == 1 &&
                   std::count(now.begin(), now.end(), kPlanarKeyboard) == 1 &&
                   std::count_if(now.begin(), now.end(), isUsbKeyboard) == 1;
        })) << "the three keyboards were not all reported online";
        listed = lines(d, IDC_DEVICE_LIST);

        EXPECT_TRUE(drive.click(plat::IDOK));
        EXPECT_EQ(takeBoxes(), (Strings{"Select a Device from the List Box."}));
        const auto at = std::find(listed.begin(), listed.end(), kSioKeyboard);
        ASSERT_NE(at, listed.end());
        EXPECT_TRUE(drive.select(IDC_DEVICE_LIST, static_cast<int32_t>(at - listed.begin())));
        EXPECT_TRUE(drive.click(plat::IDOK));
        EXPECT_TRUE(drive.click(plat::IDCANCEL));
    });
    DeviceListDialog dialog;
    EXPECT_EQ(dialog.DoModal(), plat::IDCANCEL);
    EXPECT_EQ(listed.size(), 3u) << "keyboards only";
    EXPECT_EQ(caption, "  CHECKOUT_KEYBOARD_A ( Device Number = 0x10, Port = 0x11, Slot = 0x1 )");
    EXPECT_TRUE(keyMapBoxes.empty()) << keyMapBoxes.front();
    EXPECT_EQ(recorded, (Strings{"41", "d"}));
    EXPECT_FALSE(kivclient::clientApiLoaded()) << "Cancel ended the use of the server";
}

}  // namespace
