/*
 * Tests the library handle calls: which paths loadLibrary refuses and with which error, looking up
 * functions, freeing, and refusing handles of another kind in both directions.
 */
#include <dlfcn.h>

#include <fstream>

#include <gtest/gtest.h>

#include "ScratchDir.h"
#include "platform/process/Library.h"
#include "platform/process/ProcessControl.h"

namespace {

using namespace plat;

const std::filesystem::path kModule = VESK_PROCESS_TEST_MODULE;

TEST(LibraryTest, LoadFailuresTellWhy) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const auto text = scratch / "libtext.so";
    std::ofstream(text) << "not a library\n";

    struct Case {
        std::filesystem::path path;
        uint32_t error;
    };
    // Only an absolute path is loaded: bare file names, "./" paths and sonames are all refused
    // with ERROR_INVALID_PARAMETER rather than searched for. A missing file and a text file give
    // their own errors.
    const Case cases[] = {
        {kModule.filename(), ERROR_INVALID_PARAMETER},  // never looked up on the library search path
        {"./" + kModule.filename().string(), ERROR_INVALID_PARAMETER},
        {"libc.so.6", ERROR_INVALID_PARAMETER},
        {scratch / "libmissing.so", ERROR_MOD_NOT_FOUND},
        {text, ERROR_BAD_EXE_FORMAT},
    };
    // Compared after the loop to show that a failed load leaves no open handle behind.
    const size_t before = openHandleCount();
    for (const auto& c : cases) {
        // Starts non-null so the check below proves that a failure resets it.
        Handle h = 0x1234;
        EXPECT_EQ(loadLibrary(c.path, h), c.error) << c.path;
        EXPECT_EQ(h, kNullHandle);
        EXPECT_FALSE(libraryErrorText().empty()) << c.path;
    }
    EXPECT_EQ(openHandleCount(), before);
}

TEST(LibraryTest, LoadsByAbsolutePathFindsFunctionsAndFrees) {
    Handle h = kNullHandle;
    ASSERT_EQ(loadLibrary(kModule, h), ERROR_SUCCESS) << libraryErrorText();

    using Add = int (*)(int, int);
    const auto add = reinterpret_cast<Add>(getProcAddress(h, "veskTestModuleAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(40, 2), 42);
    // Loaded privately: the module's symbols do not join the process's global name space.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "veskTestModuleAdd"), nullptr);

    // Cleared first, so the error read below can only come from this lookup.
    setLastError(0);
    EXPECT_EQ(getProcAddress(h, "veskNoSuchFunction"), nullptr);
    EXPECT_EQ(getLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(libraryErrorText().find("veskNoSuchFunction"), std::string::npos) << libraryErrorText();
    // A null name is refused as a parameter error, not reported as a missing function.
    EXPECT_EQ(getProcAddress(h, nullptr), nullptr);
    EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(freeLibrary(h), ERROR_SUCCESS);
    // Once freed, the handle is no longer valid for freeLibrary or getProcAddress.
    EXPECT_EQ(freeLibrary(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(getProcAddress(h, "veskTestModuleAdd"), nullptr);
    EXPECT_EQ(getLastError(), ERROR_INVALID_HANDLE);
}

TEST(LibraryTest, LibraryCallsRefuseHandlesOfOtherKinds) {
    Handle process = kNullHandle;
    const std::vector<std::string> argv = {"/bin/true"};
    ASSERT_EQ(spawnProcess("/bin/true", argv, {}, process), ERROR_SUCCESS);
    EXPECT_EQ(freeLibrary(process), ERROR_INVALID_HANDLE);
    EXPECT_EQ(getProcAddress(process, "main"), nullptr);
    EXPECT_EQ(getLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(waitProcess(process, 10'000), WAIT_OBJECT_0) << "the handle is still open and usable";
    EXPECT_EQ(closeHandle(process), ERROR_SUCCESS);

    Handle library = kNullHandle;
    ASSERT_EQ(loadLibrary(kModule, library), ERROR_SUCCESS);
    // The same check the other way round: a library handle is not a process handle.
    EXPECT_EQ(waitProcess(library, 0), WAIT_FAILED);
    EXPECT_EQ(getLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(freeLibrary(library), ERROR_SUCCESS);
}

}  // namespace
