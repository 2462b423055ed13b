// KIVFNT73: loads a tagged font file into the 7352 printer through the device server.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loaders/common/LoaderApi.h"
#include "loaders/common/LoaderFile.h"
#include "loaders/common/LoaderFrame.h"
#include "loaders/common/TaggedFont.h"
#include "loaders/kivfnt73/Fnt73Loader.h"
#include "platform/base/Clock.h"

namespace {

constexpr char kUsage[] =
    "Usage:  KIVFNT73 -S slot-number -P port-number "
    "-F firmware-file -Q\n\n"
    "where:\n"
    "    -S   the slot the 7352 printer is plugged into\n"
    "    -P   the port the 7352 printer is plugged into\n"
    "    -F   Font filename\n"
    "    -T   Test mode: only query firmware levels\n"
    "    -Q   Quiet\n";

constexpr loaders::LoaderProfile kProfile{"KIVFNT73",
                                          "kivfnt73",
                                          "p:P:s:S:f:F:tTqQxX?",
                                          loaders::OptionVariant::A,
                                          "font",
                                          loaders::LoaderWindow::Text,
                                          "KIVFNT73",
                                          9,
                                          loaders::QuietWindow::Hide,
                                          50,
                                          kUsage,
                                          false};

// A font file is read whole into memory; a larger one is refused.
constexpr size_t kMaxFontFile = 16 << 20;

class Kivfnt73 final : public loaders::LoaderProgram {
  public:
    void Option(char letter, const char* value) override {
        switch (letter) {
            case 'p':
                options_.port = std::atoi(value);
                break;
            case 's':
                options_.slot = std::atoi(value);
                break;
            case 'f':
                file_ = value;
                break;
            case 't':
                options_.test = true;
                break;
            case 'q':
                options_.quiet = true;
                break;
            case 'x':
                options_.debug = true;
                break;
            default:
                break;
        }
    }
    bool Quiet() const override { return options_.quiet; }
    bool Debug() const override { return options_.debug; }
    unsigned Missing() const override {
        return (options_.port < 0 ? 1u : 0u) | (options_.slot < 0 ? 2u : 0u) | (file_.empty() ? 4u : 0u);
    }

    int Prepare(loaders::LoaderLog& log, plat::Hwnd /*window*/) override {
        const loaders::LoaderFile file = loaders::ReadLoaderFile(file_, kMaxFontFile);
        if (file.status == loaders::LoaderFile::Status::Missing) {
            log.aprintf("Font file not found = %s\n", file_.c_str());
            log.aprintf("Check that the font file exists and is loaded in the \\pos\\bin directory\n");
            return 0;
        }
        log.aprintf("Font file found = %s\n", file_.c_str());
        log.aprintf("Open font file '%s' for reading\n", file_.c_str());
        std::string error = file.why;
        if (file.status == loaders::LoaderFile::Status::Read)
            font_ = loaders::ParseTaggedFont(file.bytes, loaders::FontTags::P7352, error);
        if (!font_) {
            // The whole file is checked first: a bad one ends the run with the printer untouched.
            log.aprintf("Font file '%s' is not valid: %s\n", file_.c_str(), error.c_str());
            std::fprintf(stderr, "KIVFNT73: font file '%s' is not valid: %s\n", file_.c_str(), error.c_str());
            return 0;
        }
        loaders::LogFontRecords(log, *font_);
        loader_ = std::make_unique<loaders::Fnt73Loader>(loaders::BoundClientApi(), log, plat::clock(),
                                                         *font_, options_);
        if (loader_->InitializeClient() != 0) return 0;
        const std::time_t now = std::time(nullptr);
        char started[32] = {};
        ctime_r(&now, started);
        log.aprintf("Start:  %s", started);
        log.aprintf("No. of SBCS Thermal Characters:  %zu\n", font_->sbcsThermal.entries.size());
        log.aprintf("No. of SBCS Impact Characters:   %zu\n", font_->sbcsImpact.entries.size());
        log.aprintf("No. of DBCS Thermal Characters:  %zu\n", font_->dbcsThermal.entries.size());
        log.aprintf("No. of DBCS Impact Characters:   %zu\n", font_->dbcsImpact.entries.size());
        return -1;
    }
    bool Tick() override { return loader_ != nullptr && loader_->Tick(); }
    void End() override {
        if (loader_ != nullptr) loader_->CloseDeviceHandle();
    }

  private:
    loaders::LoaderOptionsBase options_;
    std::string file_;
    std::optional<loaders::TaggedFont> font_;
    std::unique_ptr<loaders::Fnt73Loader> loader_;
};

}  // namespace

int main(int argc, char** argv) {
    Kivfnt73 program;
    return loaders::RunLoader(kProfile, program, argc, argv);
}
