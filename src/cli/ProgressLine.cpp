/*
 * Draws and clears the progress line on standard error and formats its durations. update measures
 * the time since construction, builds the text through text, redraws it in place and marks it
 * drawn. erase clears it only after a draw, and the destructor calls erase so the line never
 * outlives the object. An object built disabled draws nothing.
 */
#include "cli/ProgressLine.h"

#include "common/Localization.h"

#include <algorithm>
#include <cstdio>

namespace tessvane::cli {

std::string formatDuration(std::chrono::seconds duration) {
    // Negative durations print as 0:00; 3723 s splits into 1 hour, 2 minutes and 3 seconds, giving
    // "1:02:03", while 125 s gives "2:05" with unpadded minutes.
    const long long total = std::max<long long>(duration.count(), 0);
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    }
    return text;
}

ProgressLine::ProgressLine(bool enabled) : m_enabled(enabled), m_start(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    erase();
}

std::string ProgressLine::text(std::size_t done, std::size_t total, std::chrono::seconds elapsed) {
    const std::string doneText = std::to_string(done);
    const std::string totalText = std::to_string(total);
    const std::string elapsedText = formatDuration(elapsed);
    // No estimate before the first file finishes, since the average would divide by zero, nor once
    // all are done.
    if (done == 0 || done >= total) {
        return Localization::format("cli.progressFormat", "%@/%@ fichiers · écoulé %@",
                                    {doneText, totalText, elapsedText});
    }
    // Files in one run are alike enough for the average so far to be the
    // best guess; it settles as files finish.
    const auto left = std::chrono::seconds(elapsed.count() * static_cast<long long>(total - done) /
                                           static_cast<long long>(done));
    // Worked example: 3 of 10 files after 30 s leaves 30 × 7 / 3 = 70 s, shown as "1:10";
    // multiplying before dividing leaves the truncation to whole seconds until the end.
    return Localization::format("cli.progressRemainingFormat",
                                "%@/%@ fichiers · écoulé %@ · reste environ %@",
                                {doneText, totalText, elapsedText, formatDuration(left)});
}

void ProgressLine::update(std::size_t done, std::size_t total) {
    if (!m_enabled) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start);
    // Carriage return and erase-to-end-of-line: the line is redrawn in place.
    std::fprintf(stderr, "\r%s\033[K", text(done, total, elapsed).c_str());
    std::fflush(stderr);
    // Recorded so that erase, and the destructor through it, only clears a line that was actually
    // drawn.
    m_drawn = true;
}

void ProgressLine::erase() {
    if (!m_drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

}  // namespace tessvane::cli
