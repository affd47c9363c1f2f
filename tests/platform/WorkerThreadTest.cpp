// The thread a run makes its waits on: one thread for call after call, a
// call's exception thrown again by Finish, and a call abandoned (a connection
// attempt that cannot be ended) left to finish on its own thread while the
// next call gets a new one.
#include "WorkerCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

namespace {

void Wait(TWorkerThread& t)
{
    while (!t.WaitFor(std::chrono::milliseconds(10))) {
    }
}

TEST(WorkerThread, CallsRunOneAfterAnotherOnOneThreadAndTheirErrorsComeBack)
{
    TWorkerThread t;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 200; ++i) {
        int value = 0;
        t.Start([&] {
            threads.insert(std::this_thread::get_id());
            value = i;
            if (i % 7 == 0) throw std::runtime_error("call " + std::to_string(i));
        });
        EXPECT_TRUE(t.Busy());
        Wait(t);
        if (i % 7 == 0) {
            EXPECT_THROW(t.Finish(), std::runtime_error);
        } else {
            EXPECT_NO_THROW(t.Finish());
        }
        EXPECT_FALSE(t.Busy());
        EXPECT_EQ(value, i);
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerThread, AnAbandonedCallFinishesByItselfAndTheNextCallRunsAtOnce)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::promise<std::thread::id>>();
    std::thread::id second;
    {
        TWorkerThread t;
        t.Start([release, finished, started] {
            started->set_value(std::this_thread::get_id());
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            *finished = true;
        });
        EXPECT_FALSE(t.WaitFor(std::chrono::milliseconds(50)));
        t.Abandon();
        EXPECT_FALSE(t.Busy());
        // The next call does not wait for the one left behind.
        t.Start([&second] { second = std::this_thread::get_id(); });
        ASSERT_TRUE(t.WaitFor(std::chrono::seconds(10)));
        t.Finish();
        EXPECT_NE(started->get_future().get(), second);
        EXPECT_FALSE(*finished);
    }
    // Leaving the scope did not wait for the abandoned call either.
    EXPECT_FALSE(*finished);
    *release = true;
    for (int i = 0; i < 1000 && !*finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(*finished);
}

}  // namespace
