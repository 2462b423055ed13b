/*
 * Keeps one entry per card, port and address, pairing the device's model with its link device and
 * behaviour, and looks entries up under the set's lock for both queries and hands. A hand finds
 * the entry, checks its model, lets the behaviour make its change, sends the returned messages
 * through the link and then calls the card's service. Power cycles, plug changes and new scripts
 * also end with that service, so that the card's firmware sees the change at once.
 */
#include "sim/sio/devices/SioDeviceSet.h"

namespace sim::sio {

namespace {

// Recording and Echo share RecordingBehaviour and differ only in its flag; only the printer is
// given its address. A value outside the enum gets a null behaviour.
std::shared_ptr<LinkBehaviour> makeBehaviour(SioDeviceModel model, uint8_t address) {
    switch (model) {
        case SioDeviceModel::Recording:
            return std::make_shared<RecordingBehaviour>(false);
        case SioDeviceModel::Echo:
            return std::make_shared<RecordingBehaviour>(true);
        case SioDeviceModel::Keyboard:
            return std::make_shared<SioKeyboard>();
        case SioDeviceModel::Display:
            return std::make_shared<SioDisplay>();
        case SioDeviceModel::Printer:
            return std::make_shared<SioPrinter>(address);
        case SioDeviceModel::Drawer:
            return std::make_shared<SioCashDrawer>();
    }
    return nullptr;
}

// The code casts a behaviour to SioDeviceBehaviour only after this test has ruled out a recorder.
bool isRecorder(SioDeviceModel model) {
    return model == SioDeviceModel::Recording || model == SioDeviceModel::Echo;
}

}  // namespace

std::shared_ptr<LinkDevice> SioDeviceSet::add(size_t card, uint8_t port, uint8_t address,
                                              SioDeviceModel model, const LinkScript& script) {
    // Both objects are built before the lock is taken. The behaviour is moved into the entry only
    // after the link was built with it.
    auto behaviour = makeBehaviour(model, address);
    auto link = std::make_shared<LinkDevice>(port, address, behaviour, script);
    std::lock_guard guard(mu_);
    // An entry already at the place is replaced, and the set then keeps only the new link and
    // behaviour.
    entries_[{card, port, address}] = Entry{model, link, std::move(behaviour)};
    return link;
}

void SioDeviceSet::setService(size_t card, std::function<void()> service) {
    std::lock_guard guard(mu_);
    services_[card] = std::move(service);
}

void SioDeviceSet::clear() {
    std::lock_guard guard(mu_);
    // Because this takes the lock, it waits for a hand in progress; later hands find NoDevice.
    entries_.clear();
    services_.clear();
}

// Called with mu_ held. The pointer is valid only while the lock stays held, since add or clear
// can remove the entry.
const SioDeviceSet::Entry* SioDeviceSet::find(const Place& place) const {
    const auto it = entries_.find(place);
    return it == entries_.end() ? nullptr : &it->second;
}

template <class Behaviour>
std::shared_ptr<Behaviour> SioDeviceSet::behaviourAt(const Place& place, SioDeviceModel model) const {
    std::lock_guard guard(mu_);
    const Entry* entry = find(place);
    if (entry == nullptr) return nullptr;
    // Recording and Echo answer for each other, so recording() also finds an Echo device. The cast
    // relies on makeBehaviour's pairing of each model with its class.
    if (entry->model != model && !(isRecorder(entry->model) && isRecorder(model))) return nullptr;
    return std::static_pointer_cast<Behaviour>(entry->behaviour);
}

std::shared_ptr<LinkDevice> SioDeviceSet::link(size_t card, uint8_t port, uint8_t address) const {
    std::lock_guard guard(mu_);
    const Entry* entry = find({card, port, address});
    return entry ? entry->link : nullptr;
}

std::optional<SioDeviceModel> SioDeviceSet::model(size_t card, uint8_t port, uint8_t address) const {
    std::lock_guard guard(mu_);
    const Entry* entry = find({card, port, address});
    if (entry == nullptr) return std::nullopt;
    return entry->model;
}

std::shared_ptr<RecordingBehaviour> SioDeviceSet::recording(size_t card, uint8_t port,
                                                            uint8_t address) const {
    return behaviourAt<RecordingBehaviour>({card, port, address}, SioDeviceModel::Recording);
}

std::shared_ptr<SioKeyboard> SioDeviceSet::keyboard(size_t card, uint8_t port, uint8_t address) const {
    return behaviourAt<SioKeyboard>({card, port, address}, SioDeviceModel::Keyboard);
}

std::shared_ptr<SioDisplay> SioDeviceSet::display(size_t card, uint8_t port, uint8_t address) const {
    return behaviourAt<SioDisplay>({card, port, address}, SioDeviceModel::Display);
}

std::shared_ptr<SioPrinter> SioDeviceSet::printer(size_t card, uint8_t port, uint8_t address) const {
    return behaviourAt<SioPrinter>({card, port, address}, SioDeviceModel::Printer);
}

std::shared_ptr<SioCashDrawer> SioDeviceSet::drawer(size_t card, uint8_t port, uint8_t address) const {
    return behaviourAt<SioCashDrawer>({card, port, address}, SioDeviceModel::Drawer);
}

template <class Behaviour, class Change>
SioDeviceSet::HandResult SioDeviceSet::hand(const Place& place, SioDeviceModel model, Change change) {
    HandResult result;
    std::lock_guard guard(mu_);
    const Entry* entry = find(place);
    if (entry == nullptr) {
        result.miss = HandResult::Miss::NoDevice;
        return result;
    }
    // Unlike behaviourAt, the models must match exactly.
    if (entry->model != model) {
        result.miss = HandResult::Miss::WrongModel;
        return result;
    }
    // Runs with the set's lock held; the behaviour takes its own lock inside, as closeByHand does.
    const SioChange made = change(static_cast<Behaviour&>(*entry->behaviour));
    result.outcome = made.outcome;
    // Kept and KeptDropped pass on even with no messages. For example, a key pressed before the
    // host identified the keyboard gives Kept with an empty list, so nothing is sent but the card
    // is still serviced.
    if (made.outcome == SioChange::Outcome::Refused || made.outcome == SioChange::Outcome::Unchanged)
        return result;
    // Messages go out in the order the behaviour returned them. The service comes after them, so
    // the firmware polls a device that already has them queued.
    for (const auto& message : made.messages) entry->link->send(message);
    // A card without a service, or with an empty function, is skipped.
    if (const auto it = services_.find(std::get<0>(place)); it != services_.end() && it->second) it->second();
    return result;
}

SioDeviceSet::HandResult SioDeviceSet::pressKey(size_t card, uint8_t port, uint8_t address, uint8_t key,
                                                uint8_t shift) {
    return hand<SioKeyboard>({card, port, address}, SioDeviceModel::Keyboard,
                             [&](SioKeyboard& k) { return k.press(key, shift); });
}

SioDeviceSet::HandResult SioDeviceSet::closeDrawer(size_t card, uint8_t port, uint8_t address) {
    return hand<SioCashDrawer>({card, port, address}, SioDeviceModel::Drawer,
                               [](SioCashDrawer& d) { return d.closeByHand(); });
}

SioDeviceSet::HandResult SioDeviceSet::setPrinterFlags(size_t card, uint8_t port, uint8_t address,
                                                       uint8_t flags) {
    return hand<SioPrinter>({card, port, address}, SioDeviceModel::Printer,
                            [&](SioPrinter& p) { return p.setFlags(flags); });
}

SioDeviceSet::HandResult SioDeviceSet::failPrinterUnits(size_t card, uint8_t port, uint8_t address,
                                                        uint32_t count) {
    // failUnits says nothing on the link, but the result counts as Sent, so the card is still
    // serviced.
    return hand<SioPrinter>({card, port, address}, SioDeviceModel::Printer, [&](SioPrinter& p) {
        p.failUnits(count);
        SioChange change;
        change.outcome = SioChange::Outcome::Sent;
        return change;
    });
}

bool SioDeviceSet::powerCycle(size_t card, uint8_t port, uint8_t address) {
    std::lock_guard guard(mu_);
    const Entry* entry = find({card, port, address});
    if (entry == nullptr) return false;
    // Recorders keep nothing that the power takes, so only a device behaviour forgets before its
    // link cycles.
    if (!isRecorder(entry->model)) static_cast<SioDeviceBehaviour&>(*entry->behaviour).powerLost();
    entry->link->powerCycle();
    if (const auto it = services_.find(card); it != services_.end() && it->second) it->second();
    return true;
}

std::optional<bool> SioDeviceSet::setPlugged(size_t card, uint8_t port, uint8_t address, bool plugged) {
    std::lock_guard guard(mu_);
    const Entry* entry = find({card, port, address});
    if (entry == nullptr) return std::nullopt;
    // Already in the asked state: neither the link nor the card is touched.
    if (entry->link->plugged() == plugged) return false;
    if (plugged) {
        // The cable carries the device's power.
        if (!isRecorder(entry->model)) static_cast<SioDeviceBehaviour&>(*entry->behaviour).powerLost();
        // The device first loses what it kept, so after the replug it starts as after a power
        // cycle.
        entry->link->replug();
    } else {
        // Unplugging leaves the behaviour's kept state alone; only putting the cable back clears
        // it.
        entry->link->unplug();
    }
    if (const auto it = services_.find(card); it != services_.end() && it->second) it->second();
    return true;
}

bool SioDeviceSet::setScript(size_t card, uint8_t port, uint8_t address, const LinkScript& script) {
    std::lock_guard guard(mu_);
    const Entry* entry = find({card, port, address});
    if (entry == nullptr) return false;
    entry->link->setScript(script);
    if (const auto it = services_.find(card); it != services_.end() && it->second) it->second();
    return true;
}

std::optional<SioDeviceSet::Report> SioDeviceSet::report(size_t card, uint8_t port, uint8_t address,
                                                         size_t lastBytes) const {
    std::lock_guard guard(mu_);
    const Entry* entry = find({card, port, address});
    if (entry == nullptr) return std::nullopt;
    Report r;
    r.model = entry->model;
    r.plugged = entry->link->plugged();
    r.connected = entry->link->connected();
    r.link = entry->link->counters();
    // A recorder's report holds only the link's fields; the device counters stay zero.
    if (isRecorder(entry->model)) return r;
    const auto& device = static_cast<const SioDeviceBehaviour&>(*entry->behaviour);
    r.device = device.counters();
    switch (entry->model) {
        case SioDeviceModel::Keyboard:
            r.keyboard = static_cast<const SioKeyboard&>(device).state();
            break;
        case SioDeviceModel::Display:
            r.display = static_cast<const SioDisplay&>(device).state();
            break;
        case SioDeviceModel::Printer: {
            const auto& printer = static_cast<const SioPrinter&>(device);
            r.printer = printer.state();
            r.lastPrinted = printer.lastPrinted(lastBytes);
            break;
        }
        case SioDeviceModel::Drawer:
            r.drawer = static_cast<const SioCashDrawer&>(device).state();
            break;
        // Reached by no model, since recorders have already returned.
        default:
            break;
    }
    return r;
}

}  // namespace sim::sio
