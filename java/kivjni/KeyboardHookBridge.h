// The keyboard hook of the Java device API: hands mapped key strokes to a Java listener's
// processKey(key, action, repeat, lParam), and keeps the Caps Lock state the program sets. One per
// library.
#pragma once

#include <jni.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/ui/KeyboardHook.h"

namespace kivjni {

class KeyboardHookBridge {
  public:
    static KeyboardHookBridge& instance();

    // False when a hook is installed, the map is not 256 ints, the listener has no processKey(IIII)Z or
    // the hook cannot be installed.
    bool hook(JNIEnv* env, jobject listener, jintArray map);
    bool unhook(JNIEnv* env);
    bool setCapsLock(bool on);

    // The hook procedure's work (ProcessKeysProc).
    plat::LResult process(int32_t code, plat::WParam wParam, plat::LParam lParam);

  private:
    std::mutex mutex_;
    plat::Hhook hook_ = 0;
    uint32_t processId_ = 0;
    std::array<jint, 256> map_{};
    jobject listener_ = nullptr;
    jmethodID processKey_ = nullptr;
    JavaVM* vm_ = nullptr;
    int capsLock_ = -1;  // -1: not yet read from the key source
};

}  // namespace kivjni
