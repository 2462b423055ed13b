// The scanner library as the core loads it: by the name the device table gives ("kivsnoem.dll"), from
// the build's dll directory, registering the physical device class 34900 and the virtual device class
// 35000.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/channel/PluginLibraries.h"
#include "core/objects/PDEV.h"
#include "core/objects/VDEV.h"
#include "core/resources/ObjectSupport.h"
#include "platform/base/InstallRoot.h"

TEST(ScannerLibrary, LoadsUnderTheTablesNameAndRegistersBothClasses) {
    plat::setInstallRoot(VESK_STAGE_ROOT);
    ASSERT_EQ(LoadPluginLibrary("kivsnoem.dll"), 0);
    std::unique_ptr<PDEV> pdev;
    ASSERT_EQ(MakePdevByClass(34900, DeviceID{8, 0x11, 0x4A}, pdev), 0);
    ASSERT_TRUE(pdev);
    EXPECT_EQ(std::string(pdev->ShortName()), "USCNOEMP");
    EXPECT_EQ(pdev->vdevClassId, 35000);
    EXPECT_EQ(pdev->subtype, 7);
    EXPECT_EQ(pdev->deviceType, 4);  // PosScanner: what a client opens it as
    std::unique_ptr<VDEV> vdev;
    ASSERT_EQ(MakeVdevByClass(35000, DeviceID{8, 0x11, 0x4A}, 1, vdev), 0);
    ASSERT_TRUE(vdev);
    EXPECT_EQ(std::string(vdev->ShortName()), "USCNOEMV");
}
