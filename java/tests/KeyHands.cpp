// Natives of the tests' class com.zun.vesk.tests.KeyHands: the simulated keyboard of the Java process,
// and a hook at the end of the chain that records what the hooks before it passed on.
#include <jni.h>

#include <atomic>
#include <memory>

#include "platform/ui/keyboard/KeyboardHook.h"
#include "platform/ui/keyboard/SimulatedKeySource.h"

namespace {

// Points at the source that setKeySource now owns. It is only set by install.
plat::SimulatedKeySource* gSource = nullptr;
// Holds 0 while no recorder hook is installed.
plat::Hhook gRecorder = 0;
// Read by Java through passed and lastPassedLParam.
std::atomic<int> gPassed{0};
std::atomic<int64_t> gLastLParam{0};

// Records each call it receives from the hooks before it and passes it on, so the chain continues
// past this hook.
plat::LResult recorder(int32_t code, plat::WParam wParam, plat::LParam lParam) {
    gLastLParam = lParam;
    ++gPassed;
    return plat::callNextHookEx(gRecorder, code, wParam, lParam);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_zun_vesk_tests_KeyHands_install(JNIEnv*, jclass) {
    auto source = std::make_unique<plat::SimulatedKeySource>();
    gSource = source.get();
    plat::setKeySource(std::move(source));
    // Installed after the simulated source is in place, so keys pressed through it reach the
    // recorder.
    gRecorder = plat::setWindowsHookEx(plat::WH_KEYBOARD, recorder, nullptr, 0);
}

JNIEXPORT void JNICALL Java_com_zun_vesk_tests_KeyHands_remove(JNIEnv*, jclass) {
    // gRecorder is reset to 0 afterwards so the handle is not kept once removed.
    plat::unhookWindowsHookEx(gRecorder);
    gRecorder = 0;
}

JNIEXPORT void JNICALL Java_com_zun_vesk_tests_KeyHands_press(JNIEnv*, jclass, jint scanCode, jboolean up) {
    gSource->press({0x41, static_cast<uint8_t>(scanCode), false, up == JNI_TRUE, 1});
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_tests_KeyHands_passed(JNIEnv*, jclass) {
    return gPassed.load();
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_tests_KeyHands_lastPassedLParam(JNIEnv*, jclass) {
    // Only the low 32 bits of the stored value reach Java.
    return static_cast<jint>(gLastLParam.load());
}

JNIEXPORT void JNICALL Java_com_zun_vesk_tests_KeyHands_setCapsLockToggled(JNIEnv*, jclass, jboolean on) {
    gSource->setCapsLockToggled(on == JNI_TRUE);
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_tests_KeyHands_injected(JNIEnv*, jclass) {
    // Reports how many entries the simulated source has in injected().
    return static_cast<jint>(gSource->injected().size());
}

}  // extern "C"
