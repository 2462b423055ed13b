// KIVFNTRJ: loads a tagged font file into the thermal receipt/journal printer 7368 through the device
// server, and shows the result in a box at the end.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loaders/common/LoaderApi.h"
#include "loaders/common/LoaderFile.h"
#include "loaders/common/LoaderFrame.h"
#include "loaders/common/TaggedFont.h"
#include "loaders/kivfntrj/FntRjLoader.h"
#include "loaders/kivfntrj/KivfntrjProfile.h"
#include "platform/base/Clock.h"
#include "platform/ui/Ui.h"

namespace {

// The program's profile, read here for the program name in refusals and for the log file path
// named in the error box.
constexpr const loaders::LoaderProfile& kProfile = loaders::kKivfntrjProfile;

// A font file is read whole into memory; a larger one is refused.
constexpr size_t kMaxFontFile = 16 << 20;

class Kivfntrj final : public loaders::LoaderProgram {
  public:
    // Reads and checks the whole font before any device work, then logs the count of each of the
    // four character sets. On a missing or bad file it writes a refusal to stderr and returns 0
    // with no loader made, so Tick, End, DeviceLost and WhyNotLoaded all see a null loader.
    // Otherwise it makes the loader, starts its client and returns -1.
    int Prepare(loaders::LoaderLog& log, plat::Hwnd window) override {
        window_ = window;
        log_ = &log;
        log.aprintf("Start:  %s\n", loaders::CtimeNow().c_str());
        log.dprintf(">readFontFile: enter  fileName=%s\n", settings_.file.c_str());
        const loaders::LoaderFile file = loaders::ReadLoaderFile(settings_.file, kMaxFontFile);
        if (file.status == loaders::LoaderFile::Status::Missing) {
            log.aprintf("Could not open font file '%s' for reading\n", settings_.file.c_str());
            log.dprintf("<readFontFile: exit rc=%d\n", -1);
            Refuse(file.reason());
            return 0;
        }
        // error starts as the reader's reason, so a Refused file, which is never parsed, keeps
        // that reason and the refusal below passes it on bare, while a parse failure gets the "not
        // valid: " prefix.
        std::string error = file.why;
        if (file.status == loaders::LoaderFile::Status::Read)
            font_ = loaders::ParseTaggedFont(file.bytes, loaders::FontTags::P7368, error);
        log.dprintf("<readFontFile: exit rc=%d\n", font_ ? 0 : -1);
        if (!font_) {
            // The whole file is checked first: a bad one ends the run with the printer untouched.
            log.aprintf("Font file '%s' is not valid: %s\n", settings_.file.c_str(), error.c_str());
            Refuse(file.status == loaders::LoaderFile::Status::Refused ? error : "not valid: " + error);
            return 0;
        }
        log.aprintf("Number of SBCS 24 dot Characters: %zu\n", font_->sbcsThermal.entries.size());
        log.aprintf("Number of SBCS 16 dot Characters: %zu\n", font_->sbcsImpact.entries.size());
        log.aprintf("Number of DBCS 24 dot Characters: %zu\n", font_->dbcsThermal.entries.size());
        log.aprintf("Number of DBCS 16 dot Characters: %zu\n", font_->dbcsImpact.entries.size());
        // The font is handed over from the member font_, which is kept for the program's life and
        // not changed after this.
        loader_ = std::make_unique<loaders::FntRjLoader>(loaders::BoundClientApi(), log, plat::clock(),
                                                         *font_, settings_.run);
        loader_->InitializeClient();
        return -1;
    }
    // Returns false while no loader exists or its run goes on. On the tick the run ends, it logs
    // the end time, closes the device, shows the result box unless quiet, and returns true.
    bool Tick() override {
        if (loader_ == nullptr || !loader_->Tick()) return false;
        log_->aprintf("End:  %s\n", loaders::CtimeNow().c_str());
        // The device is closed before the result box is shown, so the printer is not held while
        // the box is up.
        loader_->CloseDeviceHandle();
        if (!settings_.run.quiet) {
            const std::string text =
                loader_->Failed() ? "Error occured while downloading fonts to Thermal R/J Printer. Refer " +
                                        loaders::LogFilePath(kProfile) + " for detail"
                                  : std::string("Font download complete without error");
            plat::messageBox(window_, text, "KIVFNTRJ", plat::MB_OK);
        }
        return true;
    }
    void End() override {
        if (loader_ != nullptr) loader_->CloseDeviceHandle();
    }
    bool DeviceLost() const override { return loader_ != nullptr && loader_->DeviceLost(); }
    std::string WhyNotLoaded() const override { return loader_ != nullptr ? loader_->WhyNotLoaded() : ""; }
    bool Failed() const { return loader_ != nullptr && loader_->Failed(); }

  private:
    // Writes the refusal text to stderr only; each caller writes its own log line.
    void Refuse(std::string_view reason) const {
        std::fputs(loaders::FileRefusal(kProfile.upperName, "font", settings_.file, reason).c_str(), stderr);
    }

    std::optional<loaders::TaggedFont> font_;
    std::unique_ptr<loaders::FntRjLoader> loader_;
    plat::Hwnd window_ = 0;
    loaders::LoaderLog* log_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    Kivfntrj program;
    return loaders::RunLoader(kProfile, program, argc, argv);
}
