// Drives the desktop app's workspace model without a window, for
// bench/workspace.sh:
//
//   tessvane_workspace_driver import FILE...
//       imports the files and waits until every image is encoded; prints the
//       longest stretch during which the main thread's event loop could not
//       run (a 1 ms timer's longest late arrival), the peak resident memory,
//       and the workspace's memory budget, with what made up the peak: the
//       budget in use then, and the heap malloc kept without using it;
//   tessvane_workspace_driver requality [--no-prepared] FILE...
//       imports and encodes the files, then changes the quality once and
//       prints how long it took until every image was encoded again, with
//       prepared sources kept (the app's default) or without any.
//
// Runs with its own storage folder so that the user's session is untouched.

#include "app/core/BatchViewModel.h"
#include "storage/JSONFileStore.h"
#include "StallMeter.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tessvane;
using bench::StallMeter;

long peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

bool settle(BatchViewModel& model) {
    QElapsedTimer waited;
    waited.start();
    while (model.isEncoding() || model.hasPendingRecompute()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (waited.elapsed() > 3'600'000) return false;
    }
    return true;
}

long residentMB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1 << 20);
}

// The resident memory at its highest, sampled on the main thread every few
// milliseconds, with what the workspace counted against its budget at that
// moment and what malloc held then: heap in use, heap free but kept from
// the system, and large blocks mapped on their own.
class PeakSampler {
public:
    explicit PeakSampler(const BatchViewModel& model) : m_model(model) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start();
    }
    void sample() {
        // A new peak by a few megabytes: the figures stay within that of the
        // peak's, and the event loop is not kept busy walking the arenas.
        const long resident = residentMB();
        if (resident < m_peakMB + 8) return;
        m_peakMB = resident;
        m_budgetInUseMB = m_model.memoryBudgetMB() - m_model.freeMemoryBudgetMB();
        m_preparedMB = static_cast<long>(m_model.preparedSources().heldBytes() >> 20);
        std::uint64_t outputs = 0;
        for (const auto& image : m_model.images()) {
            if (image->compressedData()) outputs += static_cast<std::uint64_t>(image->compressedData()->size());
        }
        m_outputsMB = static_cast<long>(outputs >> 20);
        // Walks every arena under its lock: only at a new peak.
        const struct mallinfo2 heap = mallinfo2();
        m_heapUsedMB = static_cast<long>(heap.uordblks >> 20);
        m_heapFreeMB = static_cast<long>(heap.fordblks >> 20);
        m_mappedMB = static_cast<long>(heap.hblkhd >> 20);
    }
    void print() const {
        std::printf("near the peak (%ld MB sampled): budget in use %ld MB (prepared sources %ld MB), encoded outputs "
                    "%ld MB; malloc heap in use %ld MB, free but kept %ld MB, own mappings %ld MB\n",
                    m_peakMB, m_budgetInUseMB, m_preparedMB, m_outputsMB, m_heapUsedMB, m_heapFreeMB, m_mappedMB);
    }

private:
    const BatchViewModel& m_model;
    QTimer m_timer;
    long m_peakMB = 0, m_budgetInUseMB = 0, m_preparedMB = 0, m_outputsMB = 0;
    long m_heapUsedMB = 0, m_heapFreeMB = 0, m_mappedMB = 0;
};

int failures(const BatchViewModel& model) {
    int failed = 0;
    for (const auto& image : model.images()) failed += image->encodeState().kind() == EncodeState::Kind::failed;
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path storage = std::filesystem::temp_directory_path() / "tessvane-workspace-bench";
    std::filesystem::remove_all(storage);
    setenv("XDG_DATA_HOME", storage.c_str(), 1);
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s import|requality [--no-prepared] FILE...\n", argv[0]);
        return 64;
    }
    const std::string mode = argv[1];
    int first = 2;
    BatchViewModel::Options options;
    options.restoreSession = false;
    if (mode == "requality" && std::strcmp(argv[first], "--no-prepared") == 0) {
        options.preparedSourceBytes = 0;
        ++first;
    }
    std::vector<std::filesystem::path> files(argv + first, argv + argc);

    BatchViewModel model(options);
    StallMeter stalls;
    PeakSampler peak(model);
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    QCoro::waitFor(model.importFiles(files));
    if (!settle(model)) return 1;
    const double importSeconds = static_cast<double>(clock.elapsed()) / 1000;

    if (mode == "import") {
        std::printf("images %zu, failed %d, import failures %zu\n", model.images().size(), failures(model),
                    model.importFailures().size());
        std::printf("import + encode: %.1f s\n", importSeconds);
        std::printf("longest event-loop stall: %.1f ms (late timer); longest main-thread work between waits: %.1f ms CPU\n",
                    stalls.longestMs(), stalls.longestWorkMs());
        std::printf("peak resident memory: %ld MB (encode memory budget %d MB, prepared sources up to %llu MB)\n",
                    peakResidentMB(), model.memoryBudgetMB(),
                    static_cast<unsigned long long>(model.preparedSources().capacityBytes() >> 20));
        peak.print();
    } else {
        clock.restart();
        model.setQuality(model.quality() - 10);
        if (!settle(model)) return 1;
        std::printf("images %zu, failed %d, prepared sources held %zu\n", model.images().size(), failures(model),
                    model.preparedSources().size());
        std::printf("first encode: %.1f s; quality change until all encoded again: %.1f s\n", importSeconds,
                    static_cast<double>(clock.elapsed()) / 1000);
    }
    std::filesystem::remove_all(storage);
    return 0;
}
