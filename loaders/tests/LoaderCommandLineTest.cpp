// The five download programs' command lines through their option tables: the parser's option strings
// as the programs always had them, and what each program makes of a line, its quirks included (case,
// glued arguments, a bare option of variant B, -C with -Q, -X that changes nothing, letters one program
// has and another has not).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loaders/common/LoaderCommandLine.h"
#include "loaders/kivfld73/Kivfld73Profile.h"
#include "loaders/kivfnt73/Kivfnt73Profile.h"
#include "loaders/kivfntrj/KivfntrjProfile.h"
#include "loaders/kivfnvfd/KivfnvfdProfile.h"
#include "loaders/kivm7cld/Kivm7cldProfile.h"

namespace command_line_test {

using loaders::CommandLineOutcome;
using loaders::LoaderProfile;

// A letter followed by ':' takes an argument, and each option comes in lower and upper case.
// KIVM7CLD swaps t/T for c/C and v/V, while KIVFNVFD adds n/N and z/Z and has no t/T.
TEST(LoaderCommandLine, OptionStringsAreThePrograms) {
    EXPECT_EQ(loaders::OptionString(loaders::kKivfnt73Profile.options), "p:P:s:S:f:F:tTqQxX?");
    EXPECT_EQ(loaders::OptionString(loaders::kKivfld73Profile.options), "p:P:s:S:f:F:tTqQxX?");
    EXPECT_EQ(loaders::OptionString(loaders::kKivfntrjProfile.options), "p:P:s:S:f:F:tTqQxX?");
    EXPECT_EQ(loaders::OptionString(loaders::kKivm7cldProfile.options), "p:P:s:S:f:F:cCqQvVxX?");
    EXPECT_EQ(loaders::OptionString(loaders::kKivfnvfdProfile.options), "n:N:p:P:s:S:f:F:qQxXzZ?");
}

// The settings in one line: the numbers and the file, then each flag that is set.
std::string Summary(const loaders::LoaderSettings& s) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "port=%d slot=%d file=%s device=%c missing=%u", s.run.port,
                  s.run.slot, s.file.c_str(), s.device, s.Missing());
    std::string text = numbers;
    if (s.run.quiet) text += " quiet";
    if (s.run.debug) text += " debug";
    if (s.run.test) text += " test";
    if (s.codePageFont) text += " codepage";
    if (s.verify) text += " verify";
    if (s.eraseOnly) text += " erase";
    return text;
}

TEST(LoaderCommandLine, EachProgramsLines) {
    struct Case {
        const LoaderProfile& profile;
        std::string line;
        CommandLineOutcome outcome;
        std::string settings;  // after the whole line (the options up to a '?' for Usage)
        std::string log;
    };
    const LoaderProfile& fnt73 = loaders::kKivfnt73Profile;
    const LoaderProfile& fld73 = loaders::kKivfld73Profile;
    const LoaderProfile& fntrj = loaders::kKivfntrjProfile;
    const LoaderProfile& m7c = loaders::kKivm7cldProfile;
    const LoaderProfile& vfd = loaders::kKivfnvfdProfile;
    constexpr auto Run = CommandLineOutcome::Run;
    constexpr auto Usage = CommandLineOutcome::Usage;
    // KIVFNT73 and KIVM7CLD log the ": illegal option" style, KIVFNTRJ and KIVFNVFD the "Error:
    // ... (-X)" style. In KIVFNT73 a doubled space or a stray word ends the scan, so a later -S is
    // never read. In the "Error:" programs a bare option before another logs an error yet the run
    // goes on, while a bare one at the end means Usage. KIVM7CLD's -C sets quiet unless -Q
    // follows, and -C or KIVFNVFD's -Z leaves no file missing. A 100-character argument leaves the
    // settings untouched.
    const std::vector<Case> cases = {
        {fnt73, "-P 17 -S 1 -F a.fnt", Run, "port=17 slot=1 file=a.fnt device=A missing=0", ""},
        {fnt73, "-p17 -s1 -fa.fnt -t -q -x", Run,
         "port=17 slot=1 file=a.fnt device=A missing=0 quiet debug test", ""},
        {fnt73, "-TQX", Run, "port=-1 slot=-1 file= device=A missing=7 quiet debug test", ""},
        {fnt73, "-S 1 -P", Usage, "port=-1 slot=1 file= device=A missing=5",
         ": option requires an argument -- P\n"},
        {fnt73, "-K", Usage, "port=-1 slot=-1 file= device=A missing=7", ": illegal option -- K\n"},
        {fnt73, "-?", Usage, "port=-1 slot=-1 file= device=A missing=7", ""},
        {fnt73, "-C", Usage, "port=-1 slot=-1 file= device=A missing=7", ": illegal option -- C\n"},
        {fnt73, "-P 17  -S 1", Run, "port=17 slot=-1 file= device=A missing=6", ""},
        {fnt73, "-P 1 stray -S 2", Run, "port=1 slot=-1 file= device=A missing=6", ""},
        {fld73, "-X -T -P 1 -S 2 -F f.fw", Run, "port=1 slot=2 file=f.fw device=A missing=0 test", ""},
        {fntrj, "-P -S 1 -F x.fnt", Run, "port=-1 slot=1 file=x.fnt device=A missing=1",
         "Error: option requires an argument -- (-P)\n"},
        {fntrj, "  -x  -P 3 ", Run, "port=3 slot=-1 file= device=A missing=6 debug", ""},
        {fntrj, "-Z", Usage, "port=-1 slot=-1 file= device=A missing=7", "Error: illegal option -- (-Z)\n"},
        {m7c, "-P 17 -S 1 -C", Run, "port=17 slot=1 file= device=A missing=0 quiet codepage", ""},
        {m7c, "-C -Q -P 17 -S 1", Run, "port=17 slot=1 file= device=A missing=0 codepage", ""},
        {m7c, "-q", Run, "port=-1 slot=-1 file= device=A missing=7 quiet", ""},
        {m7c, "-V -X -F f.fon", Run, "port=-1 slot=-1 file=f.fon device=A missing=3 verify", ""},
        {m7c, "-T", Usage, "port=-1 slot=-1 file= device=A missing=7", ": illegal option -- T\n"},
        {vfd, "-N b -Z -P 17 -S 8", Run, "port=17 slot=8 file= device=B missing=0 erase", ""},
        {vfd, "-nc -F v.fnt", Run, "port=-1 slot=-1 file=v.fnt device=C missing=3", ""},
        {vfd, "-N -Q -X", Run, "port=-1 slot=-1 file= device=A missing=7 quiet debug",
         "Error: option requires an argument -- (-N)\n"},
        {vfd, "-T", Usage, "port=-1 slot=-1 file= device=A missing=7", "Error: illegal option -- (-T)\n"},
        {vfd, "-P", Usage, "port=-1 slot=-1 file= device=A missing=7",
         "Error: option requires an argument -- (-P)\n"},
        {fnt73, "-F " + std::string(100, 'a'), CommandLineOutcome::DoesNotFit,
         "port=-1 slot=-1 file= device=A missing=7", ""},
    };
    // Each case starts from default settings and an empty log of its own, so nothing carries over
    // between cases; SCOPED_TRACE names the program and the line on any failure.
    for (const Case& c : cases) {
        loaders::LoaderSettings settings;
        std::string log;
        const CommandLineOutcome outcome = loaders::ParseLoaderCommandLine(
            c.line, c.profile.options, c.profile.variant, settings, [&](const std::string& l) { log += l; });
        SCOPED_TRACE(std::string(c.profile.upperName) + " '" + c.line + "'");
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(Summary(settings), c.settings);
        EXPECT_EQ(log, c.log);
    }
}

}  // namespace command_line_test
