#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tessvane::cli {

// One line on standard error that says how far a long run has come: files
// done of total, time elapsed and, once a file has finished, an estimate of
// the time left. It only draws on a terminal, and erases itself before the
// report so that standard output and pipes see nothing of it.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled);
    ~ProgressLine();

    void update(std::size_t done, std::size_t total);
    void erase();

    // The text for a state of the run, without terminal controls.
    static std::string text(std::size_t done, std::size_t total, std::chrono::seconds elapsed);

private:
    bool m_enabled;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
};

// "0:42", "12:05", "1:02:03".
std::string formatDuration(std::chrono::seconds duration);

}  // namespace tessvane::cli
