/*
 * Fills a JavaClassCache once: each class becomes a global reference and each method ID is looked
 * up against it. The cache is marked ready only after every lookup has succeeded. A failed lookup
 * returns false at once and leaves the later entries null, so the next call starts again from the
 * first lookup.
 */
#include "java/kivjni/JavaClassCache.h"

namespace kivjni {
namespace {

// Turns a local class reference into a global one and drops the local, so the class outlives the
// native call; a failed lookup (null, exception pending) passes through as null.
jclass globalClass(JNIEnv* env, jclass local) {
    if (local == nullptr) return nullptr;
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

}  // namespace

bool JavaClassCache::ensure(JNIEnv* env) {
    if (ready_) return true;
    // The byte[] class is taken from a one-element array's runtime class rather than looked up by
    // name.
    jbyteArray probe = env->NewByteArray(1);
    if (probe == nullptr) return false;
    byteArray = globalClass(env, env->GetObjectClass(probe));
    env->DeleteLocalRef(probe);
    if (!byteArray) return false;

    if (!(integer = globalClass(env, env->FindClass("java/lang/Integer")))) return false;
    if (!(integerNew = env->GetMethodID(integer, "<init>", "(I)V"))) return false;
    if (!(intValue = env->GetMethodID(integer, "intValue", "()I"))) return false;

    if (!(posArg = globalClass(env, env->FindClass("com/zun/vesk/PosArg")))) return false;
    if (!(getValue = env->GetMethodID(posArg, "getValue", "()Ljava/lang/Object;"))) return false;
    if (!(setValue = env->GetMethodID(posArg, "setValue", "(I)V"))) return false;
    if (!(getName = env->GetMethodID(posArg, "getName", "()Ljava/lang/String;"))) return false;

    if (!(string = globalClass(env, env->FindClass("java/lang/String")))) return false;
    if (!(stringNew = env->GetMethodID(string, "<init>", "([B)V"))) return false;
    if (!(getBytes = env->GetMethodID(string, "getBytes", "()[B"))) return false;

    if (!(stringBuffer = globalClass(env, env->FindClass("java/lang/StringBuffer")))) return false;
    if (!(capacity = env->GetMethodID(stringBuffer, "capacity", "()I"))) return false;
    if (!(length = env->GetMethodID(stringBuffer, "length", "()I"))) return false;
    if (!(setLength = env->GetMethodID(stringBuffer, "setLength", "(I)V"))) return false;
    if (!(toString = env->GetMethodID(stringBuffer, "toString", "()Ljava/lang/String;"))) return false;
    if (!(insert = env->GetMethodID(stringBuffer, "insert", "(ILjava/lang/String;)Ljava/lang/StringBuffer;")))
        return false;
    ready_ = true;
    return true;
}

}  // namespace kivjni
