/*
 * Keeps the process's single connection to kivsim. Connecting registers every name the terminal
 * reports against one shared RemoteDeviceBackend, records the terminal and its names, then starts
 * the reader with two callbacks. When the connection ends, its names are unregistered. The record
 * is cleared and the user's handlers run only if that terminal is still the recorded one, which a
 * disconnect prevents by clearing the record before stopping.
 */
#include "platform/device/SimulatedTerminal.h"

#include <memory>
#include <mutex>
#include <utility>

#include "contracts/KivsimWire.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/RemoteDeviceBackend.h"
#include "platform/device/RemoteTerminal.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace plat {

namespace {

// One per process: `connecting` orders whole connects and disconnects, while `state` is what the
// callbacks take.
struct TerminalLink {
    // Serialises connecting and disconnecting; never held by the reader thread.
    std::mutex connecting;
    // Guards the two below, briefly.
    std::mutex state;
    std::shared_ptr<RemoteTerminal> terminal;
    std::vector<std::string> names;  // registered for it
    std::function<void()> lostHandler;
    std::function<void()> breakingHandler;
};

TerminalLink& link() {
    // Never destroyed: files of the names may be closed from static destructors.
    static TerminalLink* instance = new TerminalLink;
    return *instance;
}

void unregisterAll(const std::vector<std::string>& names) {
    for (const std::string& name : names) unregisterDeviceBackend(name);
}

}  // namespace

uint32_t connectSimulatedTerminal() {
    uint32_t error = 0;
    const std::filesystem::path& dir = ui::RuntimeDirectory::get(error);
    if (error != 0) return error;
    return connectSimulatedTerminal(dir / kivsim::wire::kSocketName);
}

uint32_t connectSimulatedTerminal(const std::filesystem::path& socketPath) {
    TerminalLink& l = link();
    std::lock_guard connecting(l.connecting);
    std::shared_ptr<RemoteTerminal> old;
    {
        std::lock_guard state(l.state);
        old = l.terminal;
    }
    // A live connection is kept, so a second connect returns success without touching it.
    if (old && old->connected()) return ERROR_SUCCESS;
    // A connection that ended: its reader takes its names away before a new one enters them.
    if (old) old->stop();

    uint32_t error = 0;
    std::shared_ptr<RemoteTerminal> terminal = RemoteTerminal::connect(socketPath, error);
    if (!terminal) return error;
    // One backend serves every name of this terminal.
    auto backend = std::make_shared<RemoteDeviceBackend>(terminal);
    std::vector<std::string> registered;
    for (const std::string& name : terminal->names()) {
        error = registerDeviceBackend(name, backend);
        // A failure undoes what was registered so far: with names A, B, C and B failing, A is
        // unregistered, C is never tried, and the terminal is stopped.
        if (error != 0) {
            unregisterAll(registered);
            terminal->stop();
            return error;
        }
        registered.push_back(name);
    }
    {
        // Recorded before start, so a callback from a connection that ends at once finds this
        // terminal current.
        std::lock_guard state(l.state);
        l.terminal = terminal;
        l.names = registered;
    }
    terminal->start(
        [self = terminal.get(), registered] {
            unregisterAll(registered);
            TerminalLink& current = link();
            std::function<void()> lost;
            {
                std::lock_guard state(current.state);
                // A disconnect forgot the connection before it ended it: no loss then.
                if (current.terminal.get() != self) return;
                current.terminal.reset();
                current.names.clear();
                lost = current.lostHandler;
            }
            // Run outside the state lock, from the reader thread.
            if (lost) lost();
        },
        [self = terminal.get()] {
            TerminalLink& current = link();
            std::function<void()> breaking;
            {
                std::lock_guard state(current.state);
                if (current.terminal.get() != self) return;
                breaking = current.breakingHandler;
            }
            if (breaking) breaking();
        });
    return ERROR_SUCCESS;
}

void disconnectSimulatedTerminal() {
    TerminalLink& l = link();
    std::lock_guard connecting(l.connecting);
    std::shared_ptr<RemoteTerminal> terminal;
    {
        std::lock_guard state(l.state);
        // Forgotten before it is stopped, so its lost callback still unregisters the names but
        // skips the user's handler.
        terminal = std::exchange(l.terminal, nullptr);
        l.names.clear();
    }
    if (terminal) terminal->stop();
}

void setSimulatedTerminalLostHandler(std::function<void()> handler) {
    TerminalLink& l = link();
    std::lock_guard state(l.state);
    // Read when a loss happens, so a change applies to the next one.
    l.lostHandler = std::move(handler);
}

void setSimulatedTerminalBreakingHandler(std::function<void()> handler) {
    TerminalLink& l = link();
    std::lock_guard state(l.state);
    l.breakingHandler = std::move(handler);
}

std::vector<std::string> simulatedTerminalNames() {
    TerminalLink& l = link();
    std::lock_guard state(l.state);
    return l.names;
}

}  // namespace plat
