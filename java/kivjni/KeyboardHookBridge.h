// The keyboard hook of the Java device API: hands mapped key strokes to a Java listener's
// processKey(key, action, repeat, lParam), and keeps the Caps Lock state the program sets. One per
// library.
#pragma once

#include <jni.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/ui/keyboard/KeyboardHook.h"

namespace kivjni {

class KeyboardHookBridge {
  public:
    static KeyboardHookBridge& instance();

    // False when a hook is installed, the map is not 256 ints, the listener has no processKey(IIII)Z or
    // the hook cannot be installed.
    bool hook(JNIEnv* env, jobject listener, jintArray map);
    // Removes the hook; the listener's reference goes once no call to it is under way on another thread
    // (with a hook after ours, removing ours does not wait for the keyboard thread).
    bool unhook(JNIEnv* env);
    bool setCapsLock(bool on);

    // The hook procedure's work (ProcessKeysProc).
    plat::LResult process(int32_t code, plat::WParam wParam, plat::LParam lParam);

  private:
    std::mutex mutex_;
    std::condition_variable idle_;  // a call to the listener ended
    int calling_ = 0;               // calls to the listener under way, on every thread
    plat::Hhook hook_ = 0;
    uint32_t processId_ = 0;
    std::array<jint, 256> map_{};
    jobject listener_ = nullptr;
    jmethodID processKey_ = nullptr;
    JavaVM* vm_ = nullptr;
    int capsLock_ = -1;  // -1: not yet read from the key source
};

}  // namespace kivjni
