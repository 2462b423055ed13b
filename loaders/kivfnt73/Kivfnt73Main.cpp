// KIVFNT73: loads a tagged font file into the 7352 printer through the device server.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loaders/common/LoaderApi.h"
#include "loaders/common/LoaderFile.h"
#include "loaders/common/LoaderFrame.h"
#include "loaders/common/TaggedFont.h"
#include "loaders/kivfnt73/Fnt73Loader.h"
#include "loaders/kivfnt73/Kivfnt73Profile.h"
#include "platform/base/Clock.h"

namespace {

constexpr const loaders::LoaderProfile& kProfile = loaders::kKivfnt73Profile;

// A font file is read whole into memory; a larger one is refused.
constexpr size_t kMaxFontFile = 16 << 20;

// Prepare reads and checks the font file, logs its records, and builds the Fnt73Loader. The other
// overrides forward to that loader, and without one they answer false, false and an empty reason.
class Kivfnt73 final : public loaders::LoaderProgram {
  public:
    int Prepare(loaders::LoaderLog& log, plat::Hwnd /*window*/) override {
        const loaders::LoaderFile file = loaders::ReadLoaderFile(settings_.file, kMaxFontFile);
        // Missing with found false means the file is not there. Missing with found true, handled
        // below, means it exists but could not be opened.
        if (file.status == loaders::LoaderFile::Status::Missing && !file.found) {
            log.aprintf("Font file not found = %s\n", settings_.file.c_str());
            log.aprintf("Check that the font file exists and is loaded in the \\pos\\bin directory\n");
            Refuse(file.reason());
            return 0;
        }
        log.aprintf("Font file found = %s\n", settings_.file.c_str());
        if (file.status == loaders::LoaderFile::Status::Missing) {
            // There, but not ours to read.
            log.aprintf("Could not open font file '%s' for reading\n", settings_.file.c_str());
            Refuse(file.reason());
            return 0;
        }
        log.aprintf("Open font file '%s' for reading\n", settings_.file.c_str());
        // Starts from the reader's reason, so a Refused file reaches the not-valid branch with
        // that reason, as font_ is never parsed.
        std::string error = file.why;
        if (file.status == loaders::LoaderFile::Status::Read)
            font_ = loaders::ParseTaggedFont(file.bytes, loaders::FontTags::P7352, error);
        if (!font_) {
            // The whole file is checked first: a bad one ends the run with the printer untouched.
            log.aprintf("Font file '%s' is not valid: %s\n", settings_.file.c_str(), error.c_str());
            // A Refused file gives the reader's reason as it is; a parse failure is prefixed with
            // "not valid: ".
            Refuse(file.status == loaders::LoaderFile::Status::Refused ? error : "not valid: " + error);
            return 0;
        }
        loaders::LogFontRecords(log, *font_);
        // The loader keeps a reference to *font_, which lives in this object's font_ member,
        // declared before loader_ and so destroyed after it.
        loader_ = std::make_unique<loaders::Fnt73Loader>(loaders::BoundClientApi(), log, plat::clock(),
                                                         *font_, settings_.run);
        // A nonzero initialisation result returns 0 before the Start line and the counts are
        // logged.
        if (loader_->InitializeClient() != 0) return 0;
        log.aprintf("Start:  %s\n", loaders::CtimeNow().c_str());
        // Counts are the entries of each of the four tables, e.g. 256 SBCS thermal characters log
        // as 256.
        log.aprintf("No. of SBCS Thermal Characters:  %zu\n", font_->sbcsThermal.entries.size());
        log.aprintf("No. of SBCS Impact Characters:   %zu\n", font_->sbcsImpact.entries.size());
        log.aprintf("No. of DBCS Thermal Characters:  %zu\n", font_->dbcsThermal.entries.size());
        log.aprintf("No. of DBCS Impact Characters:   %zu\n", font_->dbcsImpact.entries.size());
        // -1 is returned only once the loader exists and its client initialised with 0.
        return -1;
    }
    bool Tick() override { return loader_ != nullptr && loader_->Tick(); }
    void End() override {
        if (loader_ != nullptr) loader_->CloseDeviceHandle();
    }
    bool DeviceLost() const override { return loader_ != nullptr && loader_->DeviceLost(); }
    std::string WhyNotLoaded() const override { return loader_ != nullptr ? loader_->WhyNotLoaded() : ""; }

  private:
    // The refusal names the file as "font" under the profile's upper-case name and goes to
    // standard error.
    void Refuse(std::string_view reason) const {
        std::fputs(loaders::FileRefusal(kProfile.upperName, "font", settings_.file, reason).c_str(), stderr);
    }

    std::optional<loaders::TaggedFont> font_;
    std::unique_ptr<loaders::Fnt73Loader> loader_;
};

}  // namespace

int main(int argc, char** argv) {
    Kivfnt73 program;
    return loaders::RunLoader(kProfile, program, argc, argv);
}
