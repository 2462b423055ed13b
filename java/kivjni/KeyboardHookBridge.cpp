#include "java/kivjni/KeyboardHookBridge.h"

#include <dlfcn.h>

#include "platform/sync/Sync.h"

extern "C" plat::LResult ProcessKeysProc(int32_t code, plat::WParam wParam, plat::LParam lParam);

namespace kivjni {
namespace {

constexpr jint kKeyDown = 1;
constexpr jint kKeyUp = 2;
constexpr uint8_t kCapsLockScanCode = 0x45;

// The thread's environment in the VM. A thread the hook attached is detached when it ends; a thread
// that was attached already (a Java thread) is left as it was.
class AttachedThread {
  public:
    ~AttachedThread() {
        if (attachedHere_ != nullptr) attachedHere_->DetachCurrentThread();
    }

    JNIEnv* env(JavaVM* vm) {
        if (env_ != nullptr && vm_ == vm) return env_;
        void* found = nullptr;
        if (vm->GetEnv(&found, JNI_VERSION_1_6) == JNI_OK) {
            env_ = static_cast<JNIEnv*>(found);
            vm_ = vm;
            return env_;
        }
        JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("kivjni keyboard"), nullptr};
        // A daemon: a program that never unhooks must still be able to end.
        if (vm->AttachCurrentThreadAsDaemon(&found, &args) != JNI_OK) return nullptr;
        env_ = static_cast<JNIEnv*>(found);
        vm_ = vm;
        attachedHere_ = vm;
        return env_;
    }

  private:
    JavaVM* vm_ = nullptr;
    JNIEnv* env_ = nullptr;
    JavaVM* attachedHere_ = nullptr;
};

thread_local AttachedThread tAttached;
// Calls to the listener under way on this thread (a listener may unhook from inside its call).
thread_local int tCalling = 0;

const void* thisModule() {
    Dl_info info{};
    return dladdr(reinterpret_cast<const void*>(&ProcessKeysProc), &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

KeyboardHookBridge& KeyboardHookBridge::instance() {
    static KeyboardHookBridge bridge;
    return bridge;
}

bool KeyboardHookBridge::hook(JNIEnv* env, jobject listener, jintArray map) {
    std::lock_guard lock(mutex_);
    if (hook_ != 0 || map == nullptr || env->GetArrayLength(map) != 256 || listener == nullptr) return false;
    std::array<jint, 256> keys{};
    env->GetIntArrayRegion(map, 0, 256, keys.data());
    jclass type = env->GetObjectClass(listener);
    jmethodID method = env->GetMethodID(type, "processKey", "(IIII)Z");
    env->DeleteLocalRef(type);
    if (method == nullptr) {
        env->ExceptionClear();
        return false;
    }
    jobject global = env->NewGlobalRef(listener);
    if (global == nullptr) return false;
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) {
        env->DeleteGlobalRef(global);
        return false;
    }
    map_ = keys;
    listener_ = global;
    processKey_ = method;
    vm_ = vm;
    processId_ = plat::currentProcessId();
    hook_ = plat::setWindowsHookEx(plat::WH_KEYBOARD, ProcessKeysProc, thisModule(), 0);
    if (hook_ == 0) {
        env->DeleteGlobalRef(listener_);
        listener_ = nullptr;
        return false;
    }
    return true;
}

bool KeyboardHookBridge::unhook(JNIEnv* env) {
    plat::Hhook hook = 0;
    jobject listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (hook_ == 0) return false;
        hook = hook_;
        listener = listener_;
        hook_ = 0;
        listener_ = nullptr;
    }
    // Outside the lock: removing the last hook waits for the keyboard thread, which may be in process().
    plat::unhookWindowsHookEx(hook);
    {
        // A call that took the listener before it was cleared still uses the reference.
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return calling_ == tCalling; });
    }
    env->DeleteGlobalRef(listener);
    return true;
}

bool KeyboardHookBridge::setCapsLock(bool on) {
    std::lock_guard lock(mutex_);
    if (capsLock_ < 0) capsLock_ = plat::getKeyState(plat::VK_CAPITAL) & 1;
    if (capsLock_ != (on ? 1 : 0)) {
        plat::keybdEvent(plat::VK_CAPITAL, kCapsLockScanCode, plat::KEYEVENTF_EXTENDEDKEY, 0);
        plat::keybdEvent(plat::VK_CAPITAL, kCapsLockScanCode,
                         plat::KEYEVENTF_EXTENDEDKEY | plat::KEYEVENTF_KEYUP, 0);
        capsLock_ = on ? 1 : 0;
    }
    return true;
}

plat::LResult KeyboardHookBridge::process(int32_t code, plat::WParam wParam, plat::LParam lParam) {
    plat::Hhook hook = 0;
    jobject listener = nullptr;
    jmethodID method = nullptr;
    JavaVM* vm = nullptr;
    jint key = -1;
    bool ours = false;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
        if (hook == 0) return 0;  // removed while this stroke was on its way
        // The process first: nothing of this library runs for another process's keys.
        ours = processId_ == plat::currentProcessId() && code == plat::HC_ACTION;
        if (ours) {
            key = map_[(static_cast<uint64_t>(lParam) >> 16) & 0xFF];
            listener = listener_;
            method = processKey_;
            vm = vm_;
        }
        if (ours && key != -1) {
            // Counted under the lock that unhook clears the listener under: it waits for this call.
            ++calling_;
            ++tCalling;
        }
    }
    if (!ours || key == -1) return plat::callNextHookEx(hook, code, wParam, lParam);
    struct CallEnd {
        KeyboardHookBridge& bridge;
        ~CallEnd() {
            {
                std::lock_guard lock(bridge.mutex_);
                --bridge.calling_;
                --tCalling;
            }
            bridge.idle_.notify_all();
        }
    } callEnd{*this};
    JNIEnv* env = tAttached.env(vm);
    if (env == nullptr) return plat::callNextHookEx(hook, code, wParam, lParam);
    const auto bits = static_cast<uint32_t>(lParam);
    const jboolean swallow =
        env->CallBooleanMethod(listener, method, key, (bits & 0x80000000u) ? kKeyUp : kKeyDown,
                               static_cast<jint>(bits & 0xFFFF), static_cast<jint>(bits));
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (swallow == JNI_TRUE) return 1;
    return plat::callNextHookEx(hook, code, wParam, lParam);
}

}  // namespace kivjni

extern "C" __attribute__((visibility("default"))) plat::LResult ProcessKeysProc(int32_t code,
                                                                                plat::WParam wParam,
                                                                                plat::LParam lParam) {
    return kivjni::KeyboardHookBridge::instance().process(code, wParam, lParam);
}
