// KIVFNVFD: loads a font image into the character/graphic VFD display on USB through the device
// server, and shows the result in a box at the end.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loaders/common/LoaderApi.h"
#include "loaders/common/LoaderFile.h"
#include "loaders/common/LoaderFrame.h"
#include "loaders/kivfnvfd/KivfnvfdProfile.h"
#include "loaders/kivfnvfd/VfdFontFile.h"
#include "loaders/kivfnvfd/VfdLoader.h"
#include "platform/base/Clock.h"
#include "platform/ui/Ui.h"

namespace {

// The profile, used for the program name in refusals and for the log path in the error box.
constexpr const loaders::LoaderProfile& kProfile = loaders::kKivfnvfdProfile;

// The largest font file: 4,096 blocks of 512 bytes.
constexpr size_t kMaxFontFile = 2 << 20;

class Kivfnvfd final : public loaders::LoaderProgram {
  public:
    // Runs after the options are parsed. Only a device letter from A to D lets the run go on (-1).
    // Any other, such as E, logs "Error: Device Number is invalid .. (E)" with the usage, says so
    // on stderr and returns 1.
    int CheckOptions(loaders::LoaderLog& log) override {
        if (settings_.device >= 'A' && settings_.device <= 'D') return -1;
        log.aprintf("Error: Device Number is invalid .. (%c)\n", settings_.device);
        log.Write(loaders::kKivfnvfdUsage);
        std::fprintf(stderr, "KIVFNVFD: the device number is A, B, C or D\n");
        return 1;
    }

    // With -Z no file is read and font_ stays empty, so the loader gets a null file and only
    // erases. Otherwise a missing, refused or bad file is logged and refused on stderr, and
    // Prepare returns 0 before any loader exists.
    int Prepare(loaders::LoaderLog& log, plat::Hwnd window) override {
        window_ = window;
        log_ = &log;
        log.aprintf("Start:  %s\n", loaders::CtimeNow().c_str());
        if (!settings_.eraseOnly) {
            // The reader's trace (-X) brackets all it says, its refusals too.
            log.dprintf(">readFontFile: enter\n");
            log.dprintf("    fileName=%s\n", settings_.file.c_str());
            const loaders::LoaderFile file = loaders::ReadLoaderFile(settings_.file, kMaxFontFile);
            // Starts as the reader's reason, which a Refused file keeps because it is never
            // parsed.
            std::string error = file.why;
            if (file.status == loaders::LoaderFile::Status::Missing) {
                log.aprintf("Could not open font file '%s' for reading\n", settings_.file.c_str());
            } else {
                if (file.status == loaders::LoaderFile::Status::Read)
                    font_ = loaders::ParseVfdFontFile(file.bytes, error);
                if (font_) {
                    log.dprintf("    SendBlockNumber defined in File =%d\n", font_->sendBlockNumber);
                } else if (error == "not a valid font file") {
                    // The whole file is checked first: a bad one ends the run with the display untouched.
                    log.aprintf("Font file '%s' is not a valid font file\n", settings_.file.c_str());
                } else if (error == "no whole first block") {
                    log.aprintf("Could not read 1st block of font file '%s' for reading\n",
                                settings_.file.c_str());
                } else {
                    log.aprintf("Font file '%s' is not valid: %s\n", settings_.file.c_str(), error.c_str());
                }
            }
            log.dprintf("<readFontFile: exit rc=%d\n", font_ ? 0 : -1);
            if (!font_) {
                // A file that was read but failed the check gets the parser's reason after "not
                // valid: "; a missing or refused file gets the reader's own reason.
                const std::string reason =
                    file.status == loaders::LoaderFile::Status::Read ? "not valid: " + error : file.reason();
                std::fputs(loaders::FileRefusal(kProfile.upperName, "font", settings_.file, reason).c_str(),
                           stderr);
                return 0;
            }
        }
        // The letter becomes the device number by offset: A gives 0x2A, C gives 0x2C, D gives
        // 0x2D. CheckOptions has already kept the letter within A to D.
        loader_ = std::make_unique<loaders::VfdLoader>(
            loaders::BoundClientApi(), log, plat::clock(), font_ ? &*font_ : nullptr,
            static_cast<uint8_t>(0x2A + (settings_.device - 'A')), settings_.run);
        loader_->InitializeClient();
        return -1;
    }
    // Ends the same way as KIVFNTRJ: false until the run ends, then the end time, the device
    // closed, and the result box unless quiet.
    bool Tick() override {
        if (loader_ == nullptr || !loader_->Tick()) return false;
        log_->aprintf("End:  %s\n", loaders::CtimeNow().c_str());
        loader_->CloseDeviceHandle();
        if (!settings_.run.quiet) {
            const std::string text =
                loader_->Failed()
                    ? "Error occured while downloading fonts to Character/Graphic Display. Refer " +
                          loaders::LogFilePath(kProfile) + " for detail"
                    : std::string("Font download complete without error");
            plat::messageBox(window_, text, "KIVFNVFD", plat::MB_OK);
        }
        return true;
    }
    void End() override {
        if (loader_ != nullptr) loader_->CloseDeviceHandle();
    }
    bool DeviceLost() const override { return loader_ != nullptr && loader_->DeviceLost(); }
    std::string WhyNotLoaded() const override { return loader_ != nullptr ? loader_->WhyNotLoaded() : ""; }

  private:
    // The loader keeps a pointer into this member, which is not reassigned after Prepare, so that
    // pointer stays valid for the loader's life.
    std::optional<loaders::VfdFontFile> font_;
    std::unique_ptr<loaders::VfdLoader> loader_;
    plat::Hwnd window_ = 0;
    loaders::LoaderLog* log_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    Kivfnvfd program;
    return loaders::RunLoader(kProfile, program, argc, argv);
}
