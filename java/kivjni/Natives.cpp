// The native methods of com.zun.vesk.Native: device API calls through the client API binding, the
// conversions between Java values and the client library's C forms, and the keyboard hook.
#include <dlfcn.h>
#include <jni.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "client/ClientApiBinding.h"
#include "java/kivjni/JavaClassCache.h"
#include "java/kivjni/KeyboardHookBridge.h"
#include "java/kivjni/PosArgMarshaller.h"
#include "platform/base/InstallRoot.h"

namespace {

using kivjni::JavaClassCache;
using kivjni::PosArgMarshaller;

// Filled under the marshalling lock by the first withArguments call, then shared by every later
// call.
JavaClassCache gCache;
// One marshalling area for the whole library; its lock serialises every call that passes
// positional arguments.
PosArgMarshaller gArea;

// The status of the calling thread's last failed call, as the binding set it. Kept apart from the C
// runtime's errno, which the Java runtime may use for its own ends between two native calls.
thread_local int tLastError = 0;

// Records errno only when a call fails; a success leaves the earlier status, so errno() reports
// the thread's last failure, not its last call.
int remember(int result) {
    if (result < 0) tLastError = errno;
    return result;
}

// The library lives in the install tree's dll/ directory (the program is the Java runtime's, elsewhere):
// kivlib32 is bound from beside it.
void useOwnInstallRoot() {
    // The root is set at most once per process, even when several threads make their first call
    // together.
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&useOwnInstallRoot), &info) == 0 ||
            info.dli_fname == nullptr)
            return;
        const std::filesystem::path self(info.dli_fname);
        // For example, a library at root/dll/lib.so sets the install root to root; from any other
        // directory the root is left as it was.
        if (self.parent_path().filename() == "dll") plat::setInstallRoot(self.parent_path().parent_path());
    });
}

// Strings of the call, valid until it returns; null for a null Java string.
const char* textOrNull(const std::vector<char>& text) {
    return text.empty() ? nullptr : text.data();
}

// Runs one client call with its Java arguments marshalled and returns that call's result.
template <class Call>
jint withArguments(JNIEnv* env, jobjectArray args, jint count, Call call) {
    useOwnInstallRoot();
    // Held across the cache fill, the marshalling, the client call and any copy-back, so another
    // thread cannot change the shared area between them.
    std::lock_guard lock(gArea.lock());
    // On a missing class or method, returns -1 with the Java exception pending, and the client
    // library is not called.
    if (!gCache.ensure(env)) return -1;
    PosArg* marshalled = gArea.marshal(env, gCache, args, count);
    return call(marshalled);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_initialize(JNIEnv* env, jclass, jstring application,
                                                           jstring resources, jobjectArray args, jint count) {
    return withArguments(env, args, count, [&](PosArg* marshalled) {
        // Converted inside the lambda, under the lock; the vectors live until the client call
        // returns.
        const auto app = PosArgMarshaller::cString(env, gCache, application);
        const auto res = PosArgMarshaller::cString(env, gCache, resources);
        return remember(kivclient::posInitialize(textOrNull(app), textOrNull(res), 0, 0, marshalled, count));
    });
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_open(JNIEnv* env, jclass, jstring device, jstring deviceClass,
                                                     jobjectArray args, jint count) {
    return withArguments(env, args, count, [&](PosArg* marshalled) {
        const auto name = PosArgMarshaller::cString(env, gCache, device);
        const auto type = PosArgMarshaller::cString(env, gCache, deviceClass);
        return remember(kivclient::posOpen(textOrNull(name), textOrNull(type), marshalled, count));
    });
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_ioctl(JNIEnv* env, jclass, jint handle, jint request,
                                                      jobjectArray args, jint count) {
    return withArguments(env, args, count, [&](PosArg* marshalled) {
        // The result is captured before any copy-back and returned unchanged.
        const int result = remember(kivclient::posIOCtl(handle, request, marshalled, count));
        // Only for request 302 are values copied back from the marshalled area into the Java
        // argument array.
        if (request == 302) gArea.copyBack(env, gCache, args, count);
        return result;
    });
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_read(JNIEnv* env, jclass, jint handle, jbyteArray buffer) {
    useOwnInstallRoot();
    const jsize length = buffer != nullptr ? env->GetArrayLength(buffer) : 0;
    // One extra byte keeps the vector non-empty, so data() points to storage even for a null or
    // empty buffer.
    std::vector<jbyte> bytes(static_cast<size_t>(length) + 1);
    const int result = remember(kivclient::posRead(handle, bytes.data(), length));
    // Copies no more than the Java array holds; a result of zero or below leaves the array
    // untouched.
    if (result > 0 && buffer != nullptr)
        env->SetByteArrayRegion(buffer, 0, std::min<jsize>(result, length), bytes.data());
    return result;
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_write(JNIEnv* env, jclass, jint handle, jbyteArray buffer,
                                                      jint length) {
    useOwnInstallRoot();
    const jsize available = buffer != nullptr ? env->GetArrayLength(buffer) : 0;
    // A null buffer counts as 0 bytes, so only length 0 passes; a 10-byte array with length 11
    // fails here.
    if (length < 0 || length > available) {
        // Sets both errno and the thread's status directly, since remember is not used on this
        // path.
        tLastError = errno = POSERR_SYS_INVALID_LENGTH;
        return -1;
    }
    std::vector<jbyte> bytes(static_cast<size_t>(length) + 1);
    if (length > 0) env->GetByteArrayRegion(buffer, 0, length, bytes.data());
    return remember(kivclient::posWrite(handle, bytes.data(), length));
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_close(JNIEnv*, jclass, jint handle) {
    useOwnInstallRoot();
    return remember(kivclient::posClose(handle));
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_term(JNIEnv*, jclass) {
    // Unlike the other calls, it does not set the install root first.
    return remember(kivclient::termClientApi());
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_version(JNIEnv* env, jclass, jintArray version) {
    useOwnInstallRoot();
    jint numbers[3] = {0, 0, 0};
    const int result = remember(kivclient::posVersion(&numbers[0], &numbers[1], &numbers[2]));
    // An array shorter than 3 receives only the numbers that fit, in order; a null array receives
    // none.
    if (version != nullptr)
        env->SetIntArrayRegion(version, 0, std::min<jsize>(env->GetArrayLength(version), 3), numbers);
    return result;
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_errno(JNIEnv*, jclass) {
    return tLastError;
}

// Out of range: the Java runtime's own index exception reaches the caller.
JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_bytesToInt(JNIEnv* env, jclass, jbyteArray bytes,
                                                           jint index) {
    // Bytes are read little-endian: {0x01, 0x02, 0x03, 0x04} gives 0x04030201.
    uint8_t b[4] = {};
    env->GetByteArrayRegion(bytes, index, 4, reinterpret_cast<jbyte*>(b));
    // Returns 0 with the index exception left pending for the Java caller.
    if (env->ExceptionCheck()) return 0;
    return static_cast<jint>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

JNIEXPORT jshort JNICALL Java_com_zun_vesk_Native_bytesToShort(JNIEnv* env, jclass, jbyteArray bytes,
                                                               jint index) {
    uint8_t b[2] = {};
    env->GetByteArrayRegion(bytes, index, 2, reinterpret_cast<jbyte*>(b));
    if (env->ExceptionCheck()) return 0;
    // {0x34, 0x12} gives 0x1234; {0xFF, 0xFF} gives -1 once narrowed to jshort.
    return static_cast<jshort>(static_cast<uint16_t>(b[0] | b[1] << 8));
}

JNIEXPORT jint JNICALL Java_com_zun_vesk_Native_getPosNreadTimeout(JNIEnv*, jclass) {
    // The same -1 is returned on every call.
    return -1;
}

JNIEXPORT jboolean JNICALL Java_com_zun_vesk_Native_hookKeyboard(JNIEnv* env, jclass, jobject listener,
                                                                 jintArray map) {
    return kivjni::KeyboardHookBridge::instance().hook(env, listener, map) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_zun_vesk_Native_unhookKeyboard(JNIEnv* env, jclass) {
    return kivjni::KeyboardHookBridge::instance().unhook(env) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_zun_vesk_Native_setCapsLock(JNIEnv*, jclass, jboolean on) {
    return kivjni::KeyboardHookBridge::instance().setCapsLock(on == JNI_TRUE) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
