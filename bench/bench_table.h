#pragma once

// Every benchmark prints its figures as rows of one Markdown table, which
// `./dev bench` gathers into build/release/bench.md:
// | figure | measured | goal | verdict |
#include <cstdio>

/// One figure; `goal` < 0 means none. Lower is better for every figure here,
/// and a figure meets its goal when it is at most the goal. `note` follows the
/// measured value (how it splits, what it was compared with).
inline void benchRow(const char* figure, double value, const char* unit, double goal, const char* note = nullptr) {
    const char* space = note && *note ? " " : "";
    if (!note)
        note = "";
    if (goal < 0) {
        std::printf("| %s | %.2f %s%s%s | | |\n", figure, value, unit, space, note);
        return;
    }
    std::printf("| %s | %.2f %s%s%s | ≤ %g %s | %s |\n", figure, value, unit, space, note, goal, unit,
                value >= 0 && value <= goal ? "ok" : "OVER");
}

/// A figure that could not be measured in this run, with the reason.
inline void benchMissing(const char* figure, const char* why) {
    std::printf("| %s | — | | %s |\n", figure, why);
}
