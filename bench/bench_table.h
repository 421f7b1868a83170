#pragma once

// Every benchmark prints its figures as rows of one Markdown table, which
// `./dev bench` gathers into build/release/bench.md:
// | figure | measured | goal | verdict |
#include <cstdio>

/// One figure; `goal` < 0 means none. Lower is better for every figure here.
inline void benchRow(const char* figure, double value, const char* unit, double goal) {
    if (goal < 0) {
        std::printf("| %s | %.2f %s | | |\n", figure, value, unit);
        return;
    }
    std::printf("| %s | %.2f %s | under %g %s | %s |\n", figure, value, unit, goal, unit,
                value >= 0 && value < goal ? "ok" : "OVER");
}

/// A figure that could not be measured in this run, with the reason.
inline void benchMissing(const char* figure, const char* why) {
    std::printf("| %s | — | | %s |\n", figure, why);
}
