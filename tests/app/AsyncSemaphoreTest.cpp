#include "app/AppTestSupport.h"
#include "app/core/AsyncSemaphore.h"

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tessvane {
namespace {

// The queue's admission: a concurrency permit first, then the memory
// estimate; each job runs until the test ends it.
class Admission {
public:
    Admission(int concurrency, int memoryMB) : m_concurrency(concurrency), m_memory(memoryMB) {}

    void submit(int costMB) { job(costMB); }
    void finish(int costMB) {
        m_running.erase(costMB);
        m_memory.signal(costMB);
        m_concurrency.signal(1);
    }
    const std::set<int>& running() const { return m_running; }
    AsyncSemaphore& concurrency() { return m_concurrency; }
    AsyncSemaphore& memory() { return m_memory; }

private:
    QCoro::Task<> job(int costMB) {
        co_await m_concurrency.wait(1);
        co_await m_memory.wait(costMB);
        m_running.insert(costMB);
    }

    AsyncSemaphore m_concurrency;
    AsyncSemaphore m_memory;
    std::set<int> m_running;
};

// A wait that can be stopped; logs "name+" when granted, "name-" when
// stopped, and counts its resumptions.
QCoro::Task<> stoppableJob(AsyncSemaphore& semaphore, std::string name, int cost, std::stop_token stop,
                           std::vector<std::string>& log,
                           AsyncSemaphore::Lane lane = AsyncSemaphore::Lane::workspace) {
    auto waiting = semaphore.wait(cost, lane, std::move(stop));
    const bool granted = co_await waiting;
    log.push_back(name + (granted ? "+" : "-"));
}

TEST(AsyncSemaphore, LargeWaiterAtTheHeadHoldsBackSmallerOnesBehindIt) {
    test::application();
    Admission admission(4, 512);
    admission.submit(400);
    admission.submit(300);
    admission.submit(50);
    test::spinFor(std::chrono::milliseconds(20));
    // 112 MB are free, but the 50 MB job waits behind the 300 MB one; both
    // already hold a concurrency permit.
    EXPECT_EQ(admission.running(), (std::set<int>{400}));
    EXPECT_EQ(admission.memory().availablePermits(), 112);
    EXPECT_EQ(admission.memory().waiterCount(), 2);
    EXPECT_EQ(admission.concurrency().availablePermits(), 1);

    admission.finish(400);
    ASSERT_TRUE(test::spinUntil([&] { return admission.running().size() == 2; }));
    EXPECT_EQ(admission.running(), (std::set<int>{300, 50}));
    EXPECT_EQ(admission.memory().availablePermits(), 162);
}

TEST(AsyncSemaphore, ConcurrencyIsAskedBeforeMemoryAndOversizedCostsRunAlone) {
    test::application();
    Admission admission(2, 512);
    admission.submit(10);
    admission.submit(20);
    admission.submit(1);  // cheap, but there is no concurrency permit left
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(admission.running(), (std::set<int>{10, 20}));
    EXPECT_EQ(admission.concurrency().waiterCount(), 1);
    EXPECT_EQ(admission.memory().waiterCount(), 0);

    admission.finish(10);
    admission.finish(20);
    ASSERT_TRUE(test::spinUntil([&] { return admission.running() == std::set<int>{1}; }));

    // A cost above the whole budget counts as the budget: it waits for
    // everything to be free, then runs alone.
    admission.submit(5000);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(admission.running(), (std::set<int>{1}));
    admission.finish(1);
    ASSERT_TRUE(test::spinUntil([&] { return admission.running() == std::set<int>{5000}; }));
    EXPECT_EQ(admission.memory().availablePermits(), 0);
    admission.finish(5000);
    EXPECT_EQ(admission.memory().availablePermits(), 512);
}

TEST(AsyncSemaphore, TwoLanesTakeTurnsWhileBothWait) {
    test::application();
    AsyncSemaphore semaphore(1);
    std::vector<std::string> order;
    const auto job = [&](std::string name, AsyncSemaphore::Lane lane) -> QCoro::Task<> {
        co_await semaphore.wait(1, lane);
        order.push_back(name);
    };
    // A burst in one lane, then two requests in the other: they do not wait
    // for the whole burst.
    for (const char* name : {"w1", "w2", "w3", "w4"}) job(name, AsyncSemaphore::Lane::workspace);
    for (const char* name : {"o1", "o2"}) job(name, AsyncSemaphore::Lane::other);
    for (int finished = 0; finished < 5; ++finished) {
        test::spinFor(std::chrono::milliseconds(5));
        semaphore.signal(1);
    }
    ASSERT_TRUE(test::spinUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<std::string>{"w1", "o1", "w2", "o2", "w3", "w4"}));
}

TEST(AsyncSemaphore, AStoppedWaiterLeavesAtOnceWithoutTakingAndTheOnesBehindMoveUp) {
    test::application();
    AsyncSemaphore semaphore(10);
    ASSERT_TRUE(semaphore.tryWait(8));  // held until the end
    std::vector<std::string> log;
    std::stop_source bigStop;
    stoppableJob(semaphore, "big", 5, bigStop.get_token(), log);
    stoppableJob(semaphore, "small", 2, {}, log);  // fits, but never overtakes the head
    test::spinFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(semaphore.waitingCost(), 7);

    bigStop.request_stop();
    ASSERT_TRUE(test::spinUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"big-", "small+"}));
    EXPECT_EQ(semaphore.availablePermits(), 0);
    EXPECT_EQ(semaphore.waiterCount(), 0);

    // Stopped before it waits: it does not queue, and ends at once.
    stoppableJob(semaphore, "late", 1, bigStop.get_token(), log);
    EXPECT_EQ(log.back(), "late-");
    EXPECT_EQ(semaphore.waiterCount(), 0);

    // One stopped behind the head leaves; the others keep their order.
    log.clear();
    std::stop_source middleStop;
    stoppableJob(semaphore, "head", 3, {}, log);
    stoppableJob(semaphore, "middle", 1, middleStop.get_token(), log);
    stoppableJob(semaphore, "tail", 1, {}, log);
    middleStop.request_stop();
    ASSERT_TRUE(test::spinUntil([&] { return log.size() == 1; }));
    EXPECT_EQ(semaphore.waiterCount(), 2);
    semaphore.signal(2);  // not enough for the head, enough for the tail
    test::spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(log, (std::vector<std::string>{"middle-"}));
    semaphore.signal(2);
    ASSERT_TRUE(test::spinUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"middle-", "head+", "tail+"}));
    EXPECT_EQ(semaphore.availablePermits(), 0);
}

TEST(AsyncSemaphore, AStopRacingAGrantResumesTheWaiterOnce) {
    test::application();
    struct Case {
        bool stopFirst;
        std::vector<std::string> log;
        int available;  // after the race: the grant's permits are the waiter's to give back
    };
    for (const Case& race : {Case{true, {"job-"}, 1}, Case{false, {"job+"}, 0}}) {
        SCOPED_TRACE(race.stopFirst ? "stop, then grant" : "grant, then stop");
        AsyncSemaphore semaphore(1);
        ASSERT_TRUE(semaphore.tryWait(1));
        std::vector<std::string> log;
        std::stop_source stop;
        stoppableJob(semaphore, "job", 1, stop.get_token(), log);
        // Both in one turn of the event loop: the removal the stop posts
        // and the grant's resumption are both still pending.
        if (race.stopFirst) stop.request_stop();
        semaphore.signal(1);
        if (!race.stopFirst) stop.request_stop();
        // The job's frame is gone once it has logged; the late removal must
        // not reach it.
        test::spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(log, race.log);
        EXPECT_EQ(semaphore.availablePermits(), race.available);
        EXPECT_EQ(semaphore.waiterCount(), 0);
    }
}

TEST(AsyncSemaphore, StopsFromAnotherThreadWhileGrantsGoOnResumeEveryWaiterOnce) {
    test::application();
    constexpr int kWaiters = 300;
    AsyncSemaphore semaphore(4);
    std::vector<std::stop_source> stops(kWaiters);
    std::vector<std::string> log;
    std::mt19937 random(3);
    for (int i = 0; i < kWaiters; ++i) {
        const auto lane = i % 3 == 0 ? AsyncSemaphore::Lane::other : AsyncSemaphore::Lane::workspace;
        const int cost = static_cast<int>(random() % 4) + 1;
        stoppableJob(semaphore, std::to_string(i) + ":" + std::to_string(cost), cost, stops[i].get_token(),
                     log, lane);
    }
    // Every odd waiter is stopped from a worker thread. The first half is
    // stopped before any permit comes back, so all but the few granted at
    // once leave the queue stopped; the second half races the grants.
    std::atomic<int> stoppedUpTo{0};
    std::thread stopper([&] {
        for (int i = 1; i < kWaiters; i += 2) {
            stops[i].request_stop();
            stoppedUpTo = i;
            std::this_thread::yield();
        }
        stoppedUpTo = kWaiters;
    });
    std::size_t released = 0;
    const bool done = test::spinUntil([&] {
        if (stoppedUpTo < kWaiters / 2) return false;
        // Granted waiters hold their permits until the next turn.
        for (; released < log.size(); ++released) {
            const std::string& entry = log[released];
            if (entry.back() == '+') semaphore.signal(std::stoi(entry.substr(entry.find(':') + 1)));
        }
        return stoppedUpTo == kWaiters && log.size() == kWaiters && semaphore.waiterCount() == 0;
    });
    stopper.join();
    ASSERT_TRUE(done);
    std::set<int> seen;
    for (const std::string& entry : log) {
        const int index = std::stoi(entry.substr(0, entry.find(':')));
        EXPECT_TRUE(seen.insert(index).second) << "resumed twice: " << entry;
        // At most the first four were granted before any stop.
        if (index % 2 == 0 || (index > 4 && index < kWaiters / 2)) {
            EXPECT_EQ(entry.back(), index % 2 == 0 ? '+' : '-') << entry;
        }
    }
    EXPECT_EQ(semaphore.availablePermits(), semaphore.limit());
}

}  // namespace
}  // namespace tessvane
