// How a process reaches the simulated terminal: kivsim hosts the drivers and the simulated hardware and
// serves their devices over "kivsim.sock" in the runtime directory
// (platform/ui/transport/RuntimeDirectory.h). A process makes one call at start, and from then on
// plat::createFile("\\.\KIVDCS") and every other name kivsim serves reach kivsim, synchronous and overlapped
// requests both.
//
// When the connection ends (kivsim stopped or died), the names leave the namespace: requests pending on
// their files and later requests fail with ERROR_DEVICE_NOT_CONNECTED, new opens with
// ERROR_FILE_NOT_FOUND. Connecting again after kivsim is back enters the names again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// Connects to kivsim of this process's runtime directory and registers a backend for each name it
// serves. 0 (also when connected already), or: ERROR_FILE_NOT_FOUND when no kivsim listens;
// ERROR_ACCESS_DENIED when kivsim refuses us (another user outside the socket's group); ERROR_ALREADY_EXISTS
// when a name kivsim serves is registered in this process already (nothing is registered then);
// ERROR_DEVICE_NOT_CONNECTED when kivsim ends the connection during the hello; the runtime directory's
// or the socket's error otherwise.
uint32_t connectSimulatedTerminal();
// The same with the socket named (tests, tools that talk to a kivsim of another runtime directory).
uint32_t connectSimulatedTerminal(const std::filesystem::path& socketPath);

// Ends the connection as if kivsim had gone: the names leave the namespace. Nothing when not connected.
void disconnectSimulatedTerminal();

// `handler` runs once for each connection that ends other than by disconnectSimulatedTerminal (kivsim
// stopped or died, or broke the protocol), after the connection's names left the namespace. It runs on
// the connection's own thread, which it must not hold up: it may post or signal, never connect or
// disconnect. Replaces the handler set before; an empty one sets none.
void setSimulatedTerminalLostHandler(std::function<void()> handler);

// `handler` runs once for each connection that ends other than by disconnectSimulatedTerminal, first of
// all: on the thread that finds the connection gone, before any call fails because of it and before
// the lost handler. It must only take note (an atomic store), never wait, post, connect or disconnect.
void setSimulatedTerminalBreakingHandler(std::function<void()> handler);

// The names registered for kivsim now: empty once a lost connection's names have left the namespace.
std::vector<std::string> simulatedTerminalNames();

}  // namespace plat
