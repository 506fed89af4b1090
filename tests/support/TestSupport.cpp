/*
 * Helpers shared by tests: a temporary folder tied to an object, running a program and capturing
 * its output and exit status, whole-file read and write, and counting the threads a call starts.
 * runProcess builds the child's environment from the current one plus overrides. It spawns the
 * child with stdout and stderr on pipes and stdin on /dev/null, drains both pipes until each
 * closes, then waits for the child. extraThreadsDuring samples /proc/self/task from its own thread
 * while the call runs.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessvane::test {

TempDir::TempDir() {
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are added back first so a test that took them away cannot stop remove_all;
    // errors are ignored so the destructor never throws.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::optional<std::filesystem::path>& workingDirectory) {
    // A map lets overrides replace or erase variables by name; entries without '=' are skipped,
    // and the child's environment ends up sorted by name.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : environment) {
        if (value)
            merged[key] = *value;
        else
            merged.erase(key);
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : merged) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    // envp and argv point into envStrings and argStrings, which must stay alive until posix_spawn
    // returns.
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = arguments;
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them on stdout and
    // stderr.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The change of directory happens in the child before the program starts.
    if (workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str());

    pid_t pid = 0;
    // argv[0] is used as a path as given, with no PATH search.
    const int spawnError = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // Once the actions are freed, the parent closes its write ends so each read end reaches
    // end-of-file when the child's copies close.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawnError != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(spawnError));
    }

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    // Both pipes are read together so neither can fill and block the child; open counts those
    // still being read.
    int open = 2;
    while (open > 0) {
        // poll waits without a timeout; EINTR retries, while any other error stops reading.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Closed pipes are marked with fd -1 and skipped; POLLHUP and POLLERR are included so
            // a closed pipe is still read once and seen to end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[8192];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // A zero read or any failure other than EINTR closes that pipe and counts it done.
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retries on EINTR until the child is reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus the signal number, so a kill by SIGKILL gives
    // 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void writeFile(const std::filesystem::path& path, std::string_view data) {
    // Any existing content is replaced; a failed open or write throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    // Reads the whole file as bytes.
    content << in.rdbuf();
    return content.str();
}

namespace {

// Each entry under /proc/self/task is one thread of this process; if the folder cannot be opened,
// the iterator is already at its end and the count is 0.
std::size_t threadsOfThisProcess() {
    std::error_code error;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task", error), {}));
}

}  // namespace

std::size_t extraThreadsDuring(const std::function<void()>& call) {
    // A thread started and joined first, so that a helper thread a runtime
    // starts with the first new thread (ThreadSanitizer has one) is already
    // there when counting starts.
    std::thread([] {}).join();
    std::atomic<bool> done{false};
    // The highest thread count any sample saw while the call ran.
    std::atomic<std::size_t> most{0};
    // before counts the calling thread but not counter, which exists in every later sample.
    const std::size_t before = threadsOfThisProcess();
    std::thread counter([&] {
        while (!done) {
            most = std::max(most.load(), threadsOfThisProcess());
            std::this_thread::yield();
        }
    });
    // If the call throws, counter is stopped and joined before rethrowing, since destroying a
    // joinable std::thread would terminate the program.
    try {
        call();
    } catch (...) {
        done = true;
        counter.join();
        throw;
    }
    done = true;
    counter.join();
    // One is subtracted for counter itself: with before 3 and a highest sample of 5, the result is
    // 5 - 3 - 1 = 1, and any highest sample of 4 or less gives 0.
    return most.load() > before + 1 ? most.load() - before - 1 : 0;
}

}  // namespace tessvane::test
