// The simulated devices on the SIO links of a terminal's cards, by (card index in the machine's order,
// port, address): each one's link device and behaviour, and the hands from outside on them.
//
// A hand (a key pressed, a drawer closed, the printer's flags set) is made under the set's lock, so that
// hands on one device reach its link in the order they were made: the behaviour's change, then what the
// device says about it through LinkDevice::send, then the card's service (setService), which lets a
// firmware with news hand the window back at once. The set's lock is never taken by the card or the link,
// so holding it across their calls is safe, and clear() waits for a hand in progress.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/sio/LinkDevice.h"
#include "sim/sio/LinkScript.h"
#include "sim/sio/RecordingBehaviour.h"
#include "sim/sio/devices/SioCashDrawer.h"
#include "sim/sio/devices/SioChange.h"
#include "sim/sio/devices/SioDeviceModel.h"
#include "sim/sio/devices/SioDisplay.h"
#include "sim/sio/devices/SioKeyboard.h"
#include "sim/sio/devices/SioPrinter.h"

namespace sim::sio {

class SioDeviceSet {
  public:
    // What became of a hand: the device's outcome, or why no device took it.
    struct HandResult {
        enum class Miss { None, NoDevice, WrongModel };
        Miss miss = Miss::None;
        SioChange::Outcome outcome = SioChange::Outcome::Unchanged;
    };

    // One device as it stands; the fields of other models stay empty.
    struct Report {
        SioDeviceModel model = SioDeviceModel::Recording;
        bool plugged = false;
        bool connected = false;
        LinkDevice::Counters link;
        SioDeviceBehaviour::Counters device;  // zero for a recorder
        SioKeyboard::State keyboard;
        SioDisplay::State display;
        SioPrinter::State printer;
        std::vector<uint8_t> lastPrinted;  // the last bytes printed, as many as asked for
        SioCashDrawer::State drawer;
    };

    // Makes the device of `model` at the place (replacing one there) and returns its link device, for
    // the card's firmware to attach.
    std::shared_ptr<LinkDevice> add(size_t card, uint8_t port, uint8_t address, SioDeviceModel model,
                                    const LinkScript& script = {});
    // What services card `card` after a hand on one of its devices (SioCard::service()).
    void setService(size_t card, std::function<void()> service);
    // Forgets every device and service: hands find nothing from now on (before the cards go).
    void clear();

    // Null when there is no device at the place, or it is of another model.
    std::shared_ptr<LinkDevice> link(size_t card, uint8_t port, uint8_t address) const;
    std::optional<SioDeviceModel> model(size_t card, uint8_t port, uint8_t address) const;
    std::shared_ptr<RecordingBehaviour> recording(size_t card, uint8_t port, uint8_t address) const;
    std::shared_ptr<SioKeyboard> keyboard(size_t card, uint8_t port, uint8_t address) const;
    std::shared_ptr<SioDisplay> display(size_t card, uint8_t port, uint8_t address) const;
    std::shared_ptr<SioPrinter> printer(size_t card, uint8_t port, uint8_t address) const;
    std::shared_ptr<SioCashDrawer> drawer(size_t card, uint8_t port, uint8_t address) const;

    // The hands.
    HandResult pressKey(size_t card, uint8_t port, uint8_t address, uint8_t key, uint8_t shift);
    HandResult closeDrawer(size_t card, uint8_t port, uint8_t address);
    HandResult setPrinterFlags(size_t card, uint8_t port, uint8_t address, uint8_t flags);
    // The printer refuses its next `count` download units ({kPrinterFault}); Sent.
    HandResult failPrinterUnits(size_t card, uint8_t port, uint8_t address, uint32_t count);
    // The device's power goes and comes back: it forgets what it kept and its link starts disconnected.
    bool powerCycle(size_t card, uint8_t port, uint8_t address);
    // The device's cable pulled out (`plugged` false) or put back: put back, it starts as after a power
    // cycle. True when that changed its state, false when it was so already, nothing without a device.
    std::optional<bool> setPlugged(size_t card, uint8_t port, uint8_t address, bool plugged);
    // How the device's link misbehaves from now on (any model); false when there is no device.
    bool setScript(size_t card, uint8_t port, uint8_t address, const LinkScript& script);

    // The device's state with up to `lastBytes` of what a printer printed; nothing when there is none.
    std::optional<Report> report(size_t card, uint8_t port, uint8_t address, size_t lastBytes = 0) const;

  private:
    using Place = std::tuple<size_t, uint8_t, uint8_t>;
    struct Entry {
        SioDeviceModel model;
        std::shared_ptr<LinkDevice> link;
        std::shared_ptr<LinkBehaviour> behaviour;
    };

    const Entry* find(const Place& place) const;
    template <class Behaviour>
    std::shared_ptr<Behaviour> behaviourAt(const Place& place, SioDeviceModel model) const;
    // Finds the device of `model` and applies `change` to it, then sends and services.
    template <class Behaviour, class Change>
    HandResult hand(const Place& place, SioDeviceModel model, Change change);

    mutable std::mutex mu_;
    std::map<Place, Entry> entries_;
    std::map<size_t, std::function<void()>> services_;
};

}  // namespace sim::sio
