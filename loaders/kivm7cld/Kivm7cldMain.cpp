// KIVM7CLD: loads a text font file into the Model 7C printer's FEPROM through the device server.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "loaders/common/LoaderApi.h"
#include "loaders/common/LoaderFile.h"
#include "loaders/common/LoaderFrame.h"
#include "loaders/kivm7cld/Kivm7cldProfile.h"
#include "loaders/kivm7cld/M7cFontFile.h"
#include "loaders/kivm7cld/M7cLoader.h"
#include "platform/base/Clock.h"
#include "platform/base/CodePage.h"
#include "platform/base/InstallRoot.h"

namespace {

// The profile, read here for the program name in refusals.
constexpr const loaders::LoaderProfile& kProfile = loaders::kKivm7cldProfile;

// A font file is read whole into memory; a larger one is refused.
constexpr size_t kMaxFontFile = 16 << 20;

class Kivm7cld final : public loaders::LoaderProgram {
  public:
    // Chooses and reads the font, then makes the loader and starts its client. A refused or bad
    // file ends with 0 and no loader. A missing file (rc 253) makes a loader over an empty font
    // and skips the client start, then drops the loader so Tick, DeviceLost and WhyNotLoaded see
    // none. A client failure returns 0 with the loader kept.
    int Prepare(loaders::LoaderLog& log, plat::Hwnd /*window*/) override {
        const bool quiet = settings_.run.quiet;
        if (settings_.codePageFont) {
            // Code pages 932 and 949 keep their own font; any other, such as 437, falls back to
            // 850.
            const unsigned page =
                plat::kOemCodePage == 932 || plat::kOemCodePage == 949 ? plat::kOemCodePage : 850;
            char name[32];
            // Five digits, zero-padded: 850 gives M7C00850.FON.
            std::snprintf(name, sizeof name, "M7C%05u.FON", page);
            settings_.file = (plat::installRoot() / "fonts" / name).string();
            if (!quiet) log.aprintf("Using Font File = '%s'\n", settings_.file.c_str());
            // Only with -V is the chosen page put in KIVCODEPAGE, replacing any value already
            // there.
            if (settings_.verify) setenv("KIVCODEPAGE", std::to_string(page).c_str(), 1);
        }
        if (!quiet) log.aprintf("Reading the number of characters from '%s'\n", settings_.file.c_str());
        int rc = 0;
        const loaders::LoaderFile file = loaders::ReadLoaderFile(settings_.file, kMaxFontFile);
        if (file.status == loaders::LoaderFile::Status::Missing) {
            if (!quiet) log.aprintf("Could not open '%s' for counting\n", settings_.file.c_str());
            rc = 253;
        } else if (file.status == loaders::LoaderFile::Status::Refused) {
            log.aprintf("Font file '%s' is not valid: %s\n", settings_.file.c_str(), file.why.c_str());
            Refuse(file.reason());
            return 0;
        } else {
            std::string error;
            font_ = loaders::ParseM7cFontFile(file.text(), error);
            if (!font_) {
                // The whole file is checked first: a bad one ends the run with the printer untouched.
                log.aprintf("Font file '%s' is not valid: %s\n", settings_.file.c_str(), error.c_str());
                Refuse("not valid: " + error);
                return 0;
            }
            if (!quiet) log.aprintf("Total Characters = %d\n", font_->characters);
        }
        // Static, so the empty font passed when no font was read outlives the loader.
        static const loaders::M7cFontFile kEmpty;
        loader_ =
            std::make_unique<loaders::M7cLoader>(loaders::BoundClientApi(), log, plat::clock(),
                                                 font_ ? *font_ : kEmpty, settings_.run, settings_.verify);
        // The client is started only when the file was read; after a missing file, rc stays 253.
        if (rc == 0) rc = loader_->InitializeClient();
        if (rc != 0) {
            // The client's error number (0 when the file could not be opened: no call was made).
            const int error = loaders::BoundClientApi().LastError();
            log.aprintf("Initialization failed, errno=0x%x (%d)\n", static_cast<unsigned>(error), error);
            // A failed client initialisation is said with the run's reason (WhyNotLoaded).
            if (rc == 253) {
                Refuse(file.reason());
                loader_.reset();
            }
            return 0;
        }
        return -1;
    }
    // Unlike KIVFNTRJ and KIVFNVFD, no end time or result box is shown here; the loader's Tick
    // alone says when the run is done.
    bool Tick() override { return loader_ != nullptr && loader_->Tick(); }
    void End() override {
        if (loader_ != nullptr) loader_->ReleaseAndClose();
    }
    bool DeviceLost() const override { return loader_ != nullptr && loader_->DeviceLost(); }
    std::string WhyNotLoaded() const override { return loader_ != nullptr ? loader_->WhyNotLoaded() : ""; }

  private:
    // Writes only to stderr; each caller writes its own log line.
    void Refuse(std::string_view reason) const {
        std::fputs(loaders::FileRefusal(kProfile.upperName, "font", settings_.file, reason).c_str(), stderr);
    }

    std::optional<loaders::M7cFontFile> font_;
    std::unique_ptr<loaders::M7cLoader> loader_;
};

}  // namespace

int main(int argc, char** argv) {
    Kivm7cld program;
    return loaders::RunLoader(kProfile, program, argc, argv);
}
