#include "app/AppTestSupport.h"
#include "app/core/AsyncSemaphore.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <set>
#include <string>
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

}  // namespace
}  // namespace tessvane
