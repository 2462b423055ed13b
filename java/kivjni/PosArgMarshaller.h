// The marshalling area: Java PosArg arrays as the client library's C array of {name, value} pairs, with
// a buffer beside each pair whose value needed one (texts, byte arrays), and the way back after request
// 302. One area per library; it stays valid until the next call that marshals. Callers hold lock() from
// marshalling to copy-back, so initialize, open and ioctl run one at a time.
#pragma once

#include <jni.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "client/kivlib32.h"
#include "java/kivjni/JavaClassCache.h"

namespace kivjni {

class PosArgMarshaller {
  public:
    std::mutex& lock() { return mutex_; }

    // The C array for the first `count` elements of `args` (null when count is 0 or less). An element
    // that is null or beyond the array's end goes as "<null>" with value 0.
    PosArg* marshal(JNIEnv* env, const JavaClassCache& cache, jobjectArray args, jint count);
    // Writes what the client library left in the area back into the Java arguments.
    void copyBack(JNIEnv* env, const JavaClassCache& cache, jobjectArray args, jint count);

    // A Java string as the client library takes it: its bytes in the platform's default encoding and two
    // zero bytes after them. Empty when the string is null.
    static std::vector<char> cString(JNIEnv* env, const JavaClassCache& cache, jstring text);

  private:
    struct Buffer {
        std::vector<char> bytes;  // the data and its two zero bytes
        size_t length = 0;        // the data's length
    };

    void clear();
    void marshalElement(JNIEnv* env, const JavaClassCache& cache, jobject element, size_t i);
    void copyBackElement(JNIEnv* env, const JavaClassCache& cache, jobject element, size_t i);

    std::mutex mutex_;
    std::vector<PosArg> pairs_;
    std::vector<std::vector<char>> names_;
    std::vector<Buffer> buffers_;
};

}  // namespace kivjni
