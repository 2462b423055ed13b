/*
 * Adapts the LoaderApi interface to the kivclient client API functions, one call for each method.
 * BoundClientApi hands out a single static instance, so the loader policy is set once, before the
 * first forwarded call.
 */
#include "client/ClientApiBinding.h"
#include "loaders/common/LoaderApi.h"

namespace loaders {

namespace {

class Bound final : public LoaderApi {
  public:
    // The policy is set in the constructor, which runs when BoundClientApi is first called and so
    // before any method below can reach the binding.
    Bound() { kivclient::setClientApiPolicy(kivclient::ClientApiPolicy::loader()); }
    int Initialize(const char* name, PosArg* args, int count) override {
        // The same name goes in as both of the first two arguments.
        return kivclient::posInitialize(name, name, 0, 0, args, count);
    }
    int Open(const char* device, const char* deviceClass, PosArg* args, int count) override {
        return kivclient::posOpen(device, deviceClass, args, count);
    }
    int IOCtl(int handle, int request, PosArg* args, int count) override {
        return kivclient::posIOCtl(handle, request, args, count);
    }
    int Read(int handle, void* buffer, int length) override {
        return kivclient::posRead(handle, buffer, length);
    }
    int Write(int handle, const void* buffer, int length) override {
        return kivclient::posWrite(handle, buffer, length);
    }
    int Close(int handle) override { return kivclient::posClose(handle); }
    int LastError() override { return kivclient::clientApiLastError(); }
};

}  // namespace

LoaderApi& BoundClientApi() {
    // A function-local static is built on the first call and shared by every later caller.
    static Bound api;
    return api;
}

}  // namespace loaders
