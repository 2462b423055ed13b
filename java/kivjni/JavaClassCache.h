// The Java classes and methods the natives use, looked up once and kept for the life of the process
// (global references). Built by the first initialize, open or ioctl.
#pragma once

#include <jni.h>

namespace kivjni {

struct JavaClassCache {
    jclass byteArray = nullptr;
    jclass integer = nullptr;
    jmethodID integerNew = nullptr;
    jmethodID intValue = nullptr;
    jclass posArg = nullptr;
    jmethodID getValue = nullptr;
    jmethodID setValue = nullptr;
    jmethodID getName = nullptr;
    jclass string = nullptr;
    jmethodID stringNew = nullptr;
    jmethodID getBytes = nullptr;
    jclass stringBuffer = nullptr;
    jmethodID capacity = nullptr;
    jmethodID length = nullptr;
    jmethodID setLength = nullptr;
    jmethodID toString = nullptr;
    jmethodID insert = nullptr;

    // Fills the cache on first use; false (with the Java exception pending) when a class or method is
    // missing. Callers serialise it (the marshalling lock).
    bool ensure(JNIEnv* env);

  private:
    bool ready_ = false;
};

}  // namespace kivjni
