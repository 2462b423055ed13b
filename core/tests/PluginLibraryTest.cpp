// The plug-in library table: loading by name from the install root's dll directory, once per name,
// a full table, and unloading at the library's detach.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/channel/LibraryEntry.h"
#include "core/channel/PluginLibraries.h"
#include "platform/base/Handle.h"
#include "platform/base/InstallRoot.h"

namespace {

namespace fs = std::filesystem;

class PluginLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-plugins-" + std::to_string(getpid()) + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "dll");
        fs::copy_file(VESK_TEST_PLUGIN, plugin());
        plat::setInstallRoot(root_);
    }
    void TearDown() override {
        UnloadAllPluginLibraries();
        plat::setInstallRoot({});
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path plugin() const { return root_ / "dll" / "libvesktestplugin.so"; }
    // True while the plug-in's file is loaded in the process.
    bool loaded() const {
        void* module = dlopen(plugin().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (module) dlclose(module);
        return module != nullptr;
    }

    fs::path root_;
};

TEST_F(PluginLibraryTest, LoadsANameOnceAndUnloadsAll) {
    const size_t handles = plat::openHandleCount();
    EXPECT_EQ(LoadPluginLibrary("vesktestplugin"), 0);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(plat::openHandleCount(), handles + 1);
    // The same name again: no second load, not even a look at the file.
    fs::rename(plugin(), root_ / "moved.so");
    EXPECT_EQ(LoadPluginLibrary("vesktestplugin"), 0);
    EXPECT_EQ(plat::openHandleCount(), handles + 1);
    EXPECT_EQ(PluginLibraryCount(), 1u);
    fs::rename(root_ / "moved.so", plugin());

    UnloadAllPluginLibraries();
    EXPECT_EQ(PluginLibraryCount(), 0u);
    EXPECT_EQ(plat::openHandleCount(), handles);
    EXPECT_FALSE(loaded());

    // The library's own detach unloads them too, and every detach does, not only the last.
    EXPECT_EQ(LoadPluginLibrary("VESKTESTPLUGIN.DLL"), 0);
    chLibraryAttach();
    chLibraryDetach();
    EXPECT_EQ(PluginLibraryCount(), 0u);
    EXPECT_FALSE(loaded());
}

TEST_F(PluginLibraryTest, RefusesWhatCannotBeLoadedAndAFullTable) {
    fs::copy_file(VESK_TEST_PLUGIN, root_ / "notalib.txt");
    std::ofstream(root_ / "dll" / "libbroken.so") << "not a library";
    for (const char* name :
         {"missing", "broken", "../notalib", "dll/vesktestplugin", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(LoadPluginLibrary(name), 301) << (name ? name : "(null)");
    EXPECT_EQ(PluginLibraryCount(), 0u);

    // 200 names fill the table (links to one file: the system loads it once, each name takes a row).
    for (int i = 0; i < 200; ++i)
        fs::create_symlink(plugin(), root_ / "dll" / ("libp" + std::to_string(i) + ".so"));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(LoadPluginLibrary(("p" + std::to_string(i)).c_str()), 0) << i;
    EXPECT_EQ(LoadPluginLibrary("vesktestplugin"), 305);
    EXPECT_EQ(LoadPluginLibrary("p17"), 0);
}

}  // namespace
