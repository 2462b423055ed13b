/*
 * Turns a Java array of name/value elements into the client library's C array of PosArg pairs, and
 * afterwards writes what the library changed back into those Java objects. marshal clears the area
 * and grows the three parallel vectors together. marshalElement then fills pair i, pointing its
 * name into names_[i] and, for texts and byte arrays, its value at buffers_[i]. copyBack walks the
 * same indices, and copyBackElement picks by the element's current value type whether to set an
 * int or copy bytes out of the buffer. Every pointer handed to the library lives only until the
 * next marshal.
 */
#include "java/kivjni/PosArgMarshaller.h"

#include <algorithm>
#include <cstring>

namespace kivjni {
namespace {

// The name of an element that is missing; never one of the area's own buffers.
constexpr const char* kNullName = "<null>";

// A Java call whose exception nobody is told of: the exception is dropped, the answer taken as null.
jobject callObject(JNIEnv* env, jobject target, jmethodID method) {
    jobject result = env->CallObjectMethod(target, method);
    // A pending exception has to be cleared here, because the JNI calls that follow may not run
    // while one is pending.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    return result;
}

// Used after calls that return a primitive or nothing, where the outcome is not checked further.
void clearException(JNIEnv* env) {
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// A local reference dropped when it goes: the area is filled in loops that could outgrow the local frame.
struct LocalRef {
    JNIEnv* env;
    jobject ref;
    ~LocalRef() {
        if (ref != nullptr) env->DeleteLocalRef(ref);
    }
};

}  // namespace

// getBytes is called through the cache, and its array is copied into a vector two bytes longer.
// For example, "AB" gives 'A','B',0,0, a size of 4. A failed getBytes gives just the two zeros, so
// only a null text gives an empty vector.
std::vector<char> PosArgMarshaller::cString(JNIEnv* env, const JavaClassCache& cache, jstring text) {
    if (text == nullptr) return {};
    LocalRef bytes{env, callObject(env, text, cache.getBytes)};
    const jsize length = bytes.ref ? env->GetArrayLength(static_cast<jbyteArray>(bytes.ref)) : 0;
    std::vector<char> out(static_cast<size_t>(length) + 2, 0);
    if (length > 0)
        env->GetByteArrayRegion(static_cast<jbyteArray>(bytes.ref), 0, length,
                                reinterpret_cast<jbyte*>(out.data()));
    return out;
}

// Every pair goes back to {nullptr, 0}, and names and buffers are emptied, so no pointer or data
// from the previous call survives. A Buffer reset this way also has length 0.
void PosArgMarshaller::clear() {
    std::fill(pairs_.begin(), pairs_.end(), PosArg{nullptr, 0});
    for (auto& name : names_) name.clear();
    for (auto& buffer : buffers_) buffer = {};
}

PosArg* PosArgMarshaller::marshal(JNIEnv* env, const JavaClassCache& cache, jobjectArray args, jint count) {
    clear();
    // A count of zero or less marshals nothing.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    // The three vectors are only ever assigned together, so they always have the same size. The 10
    // spare slots spare a reallocation when the count grows a little.
    if (pairs_.size() < n) {
        pairs_.assign(n + 10, PosArg{nullptr, 0});
        names_.assign(n + 10, {});
        buffers_.assign(n + 10, {});
    }
    // A null array counts as empty, so every index up to count goes as "<null>".
    const jsize available = args != nullptr ? env->GetArrayLength(args) : 0;
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<jsize>(i) >= available) {
            pairs_[i] = {kNullName, 0};
            continue;
        }
        // If fetching the element throws, the cleared exception leaves a null element, and it goes
        // as "<null>".
        LocalRef element{env, env->GetObjectArrayElement(args, static_cast<jsize>(i))};
        clearException(env);
        marshalElement(env, cache, element.ref, i);
    }
    // The returned array has at least n pairs. It stays valid until the next marshal clears or
    // reassigns it.
    return n == 0 ? nullptr : pairs_.data();
}

void PosArgMarshaller::marshalElement(JNIEnv* env, const JavaClassCache& cache, jobject element, size_t i) {
    // This default stays for a null element, a missing name, or a value of no handled type. When
    // only the value is missing or unhandled, the name is kept and the value stays 0.
    pairs_[i] = {kNullName, 0};
    if (element == nullptr) return;
    LocalRef name{env, callObject(env, element, cache.getName)};
    // An element without a name is passed, and skipped by the copy-back, as a missing one.
    if (name.ref == nullptr) return;
    // The name's bytes live in names_[i], so the pointer stays valid until the next clear.
    names_[i] = cString(env, cache, static_cast<jstring>(name.ref));
    pairs_[i].name = names_[i].data();

    LocalRef value{env, callObject(env, element, cache.getValue)};
    if (value.ref == nullptr) return;
    Buffer& buffer = buffers_[i];
    // An Integer travels as the pair's value itself, with no buffer.
    if (env->IsInstanceOf(value.ref, cache.integer)) {
        pairs_[i].value = env->CallIntMethod(value.ref, cache.intValue);
        clearException(env);
        return;
    }
    if (env->IsInstanceOf(value.ref, cache.stringBuffer)) {
        // An empty buffer stands for a zero-filled area of its capacity for the library to write into.
        const jint length = env->CallIntMethod(value.ref, cache.length);
        clearException(env);
        // Example: an empty StringBuffer with capacity 512 is set to length 512, so toString gives
        // 512 characters and the library gets an area of that size.
        if (length == 0) {
            const jint capacity = env->CallIntMethod(value.ref, cache.capacity);
            clearException(env);
            env->CallVoidMethod(value.ref, cache.setLength, capacity);
            clearException(env);
        }
        LocalRef text{env, callObject(env, value.ref, cache.toString)};
        buffer.bytes = cString(env, cache, static_cast<jstring>(text.ref));
    } else if (env->IsInstanceOf(value.ref, cache.string)) {
        buffer.bytes = cString(env, cache, static_cast<jstring>(value.ref));
    } else if (env->IsInstanceOf(value.ref, cache.byteArray)) {
        // The byte array's contents are copied, with two zero bytes after them, as cString does
        // for text.
        const auto array = static_cast<jbyteArray>(value.ref);
        const jsize length = env->GetArrayLength(array);
        buffer.bytes.assign(static_cast<size_t>(length) + 2, 0);
        env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(buffer.bytes.data()));
    } else {
        // A value of any other type keeps the default 0 and leaves the buffer empty.
        return;
    }
    // This happens only when toString returned null. The pair then keeps its name and value 0.
    if (buffer.bytes.empty()) return;
    // The length counts the data without the two trailing zeros. Example: "AB" gives a 4-byte
    // vector and a length of 2.
    buffer.length = buffer.bytes.size() - 2;
    pairs_[i].value = reinterpret_cast<intptr_t>(buffer.bytes.data());
}

void PosArgMarshaller::copyBack(JNIEnv* env, const JavaClassCache& cache, jobjectArray args, jint count) {
    // Capping at pairs_.size() keeps a count larger than the area from indexing past it. Slots
    // beyond the last marshal still hold a null name and are skipped.
    const size_t n = std::min(count > 0 ? static_cast<size_t>(count) : 0, pairs_.size());
    const jsize available = args != nullptr ? env->GetArrayLength(args) : 0;
    for (size_t i = 0; i < n && static_cast<jsize>(i) < available; ++i) {
        // Skipped entries are those never named and those marshalled as missing. Because the names
        // are compared by content, this includes an element whose own name reads "<null>".
        if (pairs_[i].name == nullptr || std::strcmp(pairs_[i].name, kNullName) == 0) continue;
        LocalRef element{env, env->GetObjectArrayElement(args, static_cast<jsize>(i))};
        clearException(env);
        if (element.ref != nullptr) copyBackElement(env, cache, element.ref, i);
    }
}

void PosArgMarshaller::copyBackElement(JNIEnv* env, const JavaClassCache& cache, jobject element, size_t i) {
    LocalRef value{env, callObject(env, element, cache.getValue)};
    // This is the value the library left in the pair, either an int or the buffer's address.
    const intptr_t left = pairs_[i].value;
    const Buffer& buffer = buffers_[i];
    // ownBuffer is true only while the pair still points at this slot's buffer. If the library put
    // another value there, for example 99, that value goes back as an int instead of the bytes.
    const bool ownBuffer = !buffer.bytes.empty() && left == reinterpret_cast<intptr_t>(buffer.bytes.data());
    const auto setInt = [&] {
        env->CallVoidMethod(element, cache.setValue, static_cast<jint>(left));
        clearException(env);
    };
    // When the element's value is now null, an Integer or a String, the pair's value is set on it
    // as an int through setValue.
    if (value.ref == nullptr || env->IsInstanceOf(value.ref, cache.integer) ||
        env->IsInstanceOf(value.ref, cache.string)) {
        setInt();
    } else if (env->IsInstanceOf(value.ref, cache.byteArray)) {
        if (!ownBuffer) return setInt();
        // The array the element holds now may be shorter than the one marshalled.
        const auto array = static_cast<jbyteArray>(value.ref);
        // Example: if 4 bytes were marshalled and the element now holds a 3-byte array, only 3
        // bytes are copied back.
        const jsize length = std::min<jsize>(env->GetArrayLength(array), static_cast<jsize>(buffer.length));
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(buffer.bytes.data()));
    } else if (env->IsInstanceOf(value.ref, cache.stringBuffer)) {
        if (!ownBuffer) return setInt();
        // Every byte of the area goes back, including zeros after the text the library wrote. For
        // example, a 512-byte area yields a 512-byte String.
        const jsize length = static_cast<jsize>(buffer.length);
        LocalRef bytes{env, env->NewByteArray(length)};
        // A failed NewByteArray leaves an exception pending, so it is cleared before returning.
        if (bytes.ref == nullptr) return clearException(env);
        env->SetByteArrayRegion(static_cast<jbyteArray>(bytes.ref), 0, length,
                                reinterpret_cast<const jbyte*>(buffer.bytes.data()));
        clearException(env);
        LocalRef text{env, env->NewObject(cache.string, cache.stringNew, bytes.ref)};
        if (text.ref == nullptr) return clearException(env);
        // Setting the length to 0 and then inserting at 0 replaces the buffer's whole contents
        // with the new text.
        env->CallVoidMethod(value.ref, cache.setLength, 0);
        clearException(env);
        LocalRef inserted{env, env->CallObjectMethod(value.ref, cache.insert, 0, text.ref)};
    }
    // This covers the last calls of the byte-array and StringBuffer branches, whose exceptions are
    // not cleared on the way.
    clearException(env);
}

}  // namespace kivjni
