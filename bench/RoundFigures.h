// Figures over rounds of samples: each round gives its median and 99th percentile, and the figures
// reported are the medians of those over all rounds, so that neither the luckiest round nor one busy
// moment of the machine decides them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

class RoundFigures {
  public:
    void add(double sample) { current_.push_back(sample); }
    // Closes the round that the samples since the last call make.
    void endRound() {
        if (current_.empty()) return;
        medians_.push_back(percentile(current_, 50));
        p99s_.push_back(percentile(current_, 99));
        current_.clear();
    }
    double median() const { return middle(medians_); }
    double p99() const { return middle(p99s_); }
    size_t rounds() const { return medians_.size(); }

    // "what: median M us, p99 P us; floor median m us, p99 p us; ratio M/m, P/p" on one line.
    static void print(const char* what, const RoundFigures& subject, const RoundFigures& floor) {
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf(
            "%-34s median %8.1f us  p99 %8.1f us | floor median %6.1f us  p99 %7.1f us | "
            "ratio %5.2fx  p99 %5.2fx\n",
            what, subject.median(), subject.p99(), floor.median(), floor.p99(),
            ratio(subject.median(), floor.median()), ratio(subject.p99(), floor.p99()));
        std::fflush(stdout);
    }

  private:
    static double percentile(std::vector<double> samples, int percent) {
        std::sort(samples.begin(), samples.end());
        const size_t at = std::min(samples.size() - 1, samples.size() * static_cast<size_t>(percent) / 100);
        return samples[at];
    }
    static double middle(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::vector<double> current_;
    std::vector<double> medians_;
    std::vector<double> p99s_;
};
