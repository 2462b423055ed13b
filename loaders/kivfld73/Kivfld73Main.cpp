// KIVFLD73: replaces the 7352 printer's firmware from a file of S-records, through the device server.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "loaders/common/LoaderApi.h"
#include "loaders/common/LoaderFile.h"
#include "loaders/common/LoaderFrame.h"
#include "loaders/kivfld73/FirmwareFile73.h"
#include "loaders/kivfld73/Fld73Loader.h"
#include "loaders/kivfld73/Kivfld73Profile.h"
#include "platform/base/Clock.h"

namespace {

// The profile gives the upper-case name used in every refusal line and is what RunLoader runs
// with.
constexpr const loaders::LoaderProfile& kProfile = loaders::kKivfld73Profile;

// A firmware file is read whole into memory; a larger one is refused.
constexpr size_t kMaxFirmwareFile = 64 << 20;

// Prepare checks the file and builds the Fld73Loader. The other overrides forward to that loader,
// and without one they answer false, false and an empty reason.
class Kivfld73 final : public loaders::LoaderProgram {
  public:
    // Returns 0 on every failure path and -1 only after the loader is built and its client
    // initialisation returned 0.
    int Prepare(loaders::LoaderLog& log, plat::Hwnd /*window*/) override {
        const bool quiet = settings_.run.quiet;
        // The cap is 64 << 20 = 67,108,864 bytes.
        const loaders::LoaderFile file = loaders::ReadLoaderFile(settings_.file, kMaxFirmwareFile);
        if (file.status == loaders::LoaderFile::Status::Missing) {
            log.aprintf("file not found\n");
            Refuse(file.reason());
            return 0;
        }
        if (file.status == loaders::LoaderFile::Status::Refused) {
            log.aprintf("invalid firmware file format\n");
            Refuse(file.reason());
            return 0;
        }
        const std::string text = file.text();
        size_t end = 0;
        loaders::FirmwareFile73 read;
        // read is filled as far as the header was read, even when header comes back empty, which
        // is why the two log lines below come before the check.
        const auto header = loaders::ParseFirmwareHeader(text, end, &read);
        // The values as read, also from a header that is not valid.
        if (!quiet && read.ecLevel != 0 && read.bootLevel != 0)
            log.aprintf("file's EC Level is 0x%02x and Boot Level is 0x%02x\n", read.ecLevel, read.bootLevel);
        // A DevType outside 1..kMaxDevType is not logged.
        if (!quiet && read.devType >= 1 && read.devType <= loaders::kMaxDevType)
            log.aprintf("file's DevType is 0x%02x\n", read.devType);
        if (!header) {
            if (!quiet) log.aprintf("error reading firmware file (header may be invalid)\n");
            Refuse("the header may be invalid");
            return 0;
        }
        // Every record is checked before the printer is touched: a bad file ends the run here.
        std::string error;
        // The whole text is parsed again, not from end.
        file73_ = loaders::ParseFirmwareFile73(text, error);
        if (!file73_) {
            if (!quiet) log.aprintf("invalid firmware file format\n");
            log.aprintf("%s: %s\n", settings_.file.c_str(), error.c_str());
            Refuse(error);
            return 0;
        }
        // The loader is given *file73_, which Prepare has just set, so the firmware is read from
        // this program's member.
        loader_ = std::make_unique<loaders::Fld73Loader>(loaders::BoundClientApi(), log, plat::clock(),
                                                         *file73_, settings_.run);
        // A nonzero result from the client initialisation ends Prepare with 0, and loader_ stays
        // set.
        if (loader_->InitializeClient() != 0) return 0;
        return -1;
    }
    bool Tick() override { return loader_ != nullptr && loader_->Tick(); }
    void End() override {
        if (loader_ != nullptr) loader_->CloseDeviceHandle();
    }
    bool DeviceLost() const override { return loader_ != nullptr && loader_->DeviceLost(); }
    std::string WhyNotLoaded() const override { return loader_ != nullptr ? loader_->WhyNotLoaded() : ""; }

  private:
    // Writes the FileRefusal line, built from the profile's name, the word "firmware", the path
    // and the reason, to standard error.
    void Refuse(std::string_view reason) const {
        std::fputs(loaders::FileRefusal(kProfile.upperName, "firmware", settings_.file, reason).c_str(),
                   stderr);
    }

    // Declared before loader_, so it is destroyed after the loader that was given it.
    std::optional<loaders::FirmwareFile73> file73_;
    std::unique_ptr<loaders::Fld73Loader> loader_;
};

}  // namespace

int main(int argc, char** argv) {
    Kivfld73 program;
    return loaders::RunLoader(kProfile, program, argc, argv);
}
