#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/steps_in_flight.h"
#include "common/work_ahead.h"

namespace {

struct numbered_step {
    int number = -1;
    std::vector<int> payload;  // written by the worker, read by the caller
};

// Waits up to a few seconds for a condition another thread makes true.
template <class condition>
bool eventually(condition done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(WorkAhead, HandsOverEveryStepInOrderUntilTheLast)
{
    int worked = 0;
    work_ahead<numbered_step> ahead([&](numbered_step& step) {
        step.number = worked;
        step.payload.assign(1000, worked);
        return ++worked < 5;
    });
    for (int expected = 0; expected < 5; ++expected) {
        const numbered_step& step = ahead.next();
        EXPECT_EQ(step.number, expected);
        EXPECT_EQ(step.payload, std::vector<int>(1000, expected));
        ahead.release();
    }
}

TEST(WorkAhead, WorksTheNextStepWhileTheCallerWaitsAndNoFurther)
{
    std::atomic<int> worked{0};
    work_ahead<numbered_step> ahead([&](numbered_step& step) {
        step.number = worked++;
        return true;
    });
    for (int taken = 1; taken <= 4; ++taken) {
        const numbered_step& step = ahead.next();
        EXPECT_EQ(step.number, taken - 1);
        // While the caller holds the step nothing more is worked: it is the one buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(worked.load(), taken);
        ahead.release();
        // Released, the next step is worked before anyone asks for it, and
        // then the worker waits.
        EXPECT_TRUE(eventually([&] { return worked.load() == taken + 1; })) << "after step " << taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(worked.load(), taken + 1) << "worked more than one step ahead";
    }
}

TEST(WorkAhead, StoppingDropsTheStepAheadAndEndsTheWorker)
{
    std::atomic<int> worked{0};
    {
        work_ahead<numbered_step> ahead([&](numbered_step& step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            step.number = worked++;
            return true;
        });
        ahead.next();
        ahead.release();
    }
    // The step being worked when the caller left is finished; none starts after.
    const int at_stop = worked.load();
    EXPECT_LE(at_stop, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(worked.load(), at_stop);
}

TEST(WorkAhead, WhatTheWorkThrowsIsThrownToTheCaller)
{
    work_ahead<numbered_step> ahead([](numbered_step& step) -> bool {
        if (step.number == -1) {
            step.number = 0;
            return true;
        }
        throw std::runtime_error("no memory for the next frame");
    });
    ahead.next();
    ahead.release();
    EXPECT_THROW(ahead.next(), std::runtime_error);
}

// With a second buffer the worker goes on while the caller holds a step, but
// never gets more than one step ahead of it, and every step arrives intact.
TEST(WorkAhead, WithTwoBuffersTheWorkerGoesOnWhileAStepIsHeld)
{
    std::atomic<int> worked{0};
    work_ahead<numbered_step, 2> ahead([&](numbered_step& step) {
        step.number = worked;
        step.payload.assign(1000, worked);
        ++worked;
        return true;
    });
    for (int taken = 0; taken < 5; ++taken) {
        const numbered_step& step = ahead.next();
        // Held: the next step is worked into the other buffer, and no more.
        EXPECT_TRUE(eventually([&] { return worked.load() == taken + 2; })) << "holding step " << taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(worked.load(), taken + 2) << "holding step " << taken;
        EXPECT_EQ(step.number, taken);
        EXPECT_EQ(step.payload, std::vector<int>(1000, taken)) << "the held step was written over";
        ahead.release();
    }
}

// A caller that looks up now and then waits at most its timeout, and is told
// the truth: not ready while the worker is busy, ready once the step is.
TEST(WorkAhead, AWaitWithATimeoutSaysWhetherTheStepIsReady)
{
    std::atomic<bool> go{false};
    work_ahead<numbered_step> ahead([&](numbered_step& step) {
        while (!go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        step.number = 7;
        return false;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ahead.wait_ready(std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    go = true;
    EXPECT_TRUE(ahead.wait_ready(std::chrono::seconds(5)));
    EXPECT_EQ(ahead.next().number, 7);
}


// Closing a run while a caller waits on a step that takes long: the wait
// ends, the work under way learns it may give up, and nothing more is
// claimed.
TEST(StepsInFlight, AStopEndsTheWaitTheWorkUnderWayAndTheClaims)
{
    constexpr int workers = 2;
    std::atomic<int> claims{0};
    std::atomic<int> working{0};
    std::unique_ptr<steps_in_flight<numbered_step>> flight;
    flight = std::make_unique<steps_in_flight<numbered_step>>(
        [&](numbered_step& step, int) {
            step.number = claims++;
            return true;
        },
        [&](numbered_step&, int) {
            ++working;
            while (!flight->stopping())  // a step that ends only when given up
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    flight->start(workers, workers);
    std::thread closer([&] {
        ASSERT_TRUE(eventually([&] { return working == workers; }));
        flight->stop();
    });
    EXPECT_EQ(flight->next(), nullptr);
    closer.join();
    flight->end();
    EXPECT_EQ(claims, workers);
}

TEST(StepsInFlight, StoppedBeforeItStartsItStartsNoWorker)
{
    std::atomic<int> claims{0};
    steps_in_flight<numbered_step> flight([&](numbered_step&, int) { return ++claims < 3; },
                                          [](numbered_step&, int) {});
    flight.stop();
    flight.start(2, 2);
    EXPECT_EQ(flight.next(), nullptr);
    flight.end();
    EXPECT_EQ(claims, 0);
}

}  // namespace
