// A call run on a thread of its own while the caller keeps its own loop going
// (repainting, watching for ESC or a time-out). Whatever the call throws is
// thrown again by Finish(). A call that cannot be ended (a connection attempt)
// is abandoned: it finishes by itself and its result is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TWorkerCall {
public:
    explicit TWorkerCall(std::function<void()> call) : shared_(std::make_shared<TShared>())
    {
        worker_ = std::thread([shared = shared_, call = std::move(call)] {
            std::exception_ptr error;
            try {
                call();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->error = error;
            shared->done = true;
            shared->ended.notify_all();
        });
    }
    TWorkerCall(const TWorkerCall&) = delete;
    TWorkerCall& operator=(const TWorkerCall&) = delete;
    ~TWorkerCall()
    {
        if (worker_.joinable()) worker_.join();
    }

    // Waits up to `slice` for the call to end; true once it has.
    bool WaitFor(std::chrono::milliseconds slice)
    {
        std::unique_lock<std::mutex> guard(shared_->lock);
        return shared_->ended.wait_for(guard, slice, [&] { return shared_->done; });
    }
    // Leaves the call to finish by itself.
    void Abandon() { worker_.detach(); }
    // After WaitFor said the call ended: throws what it threw.
    void Finish()
    {
        worker_.join();
        if (shared_->error) std::rethrow_exception(shared_->error);
    }

private:
    struct TShared {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        std::exception_ptr error;
    };
    std::shared_ptr<TShared> shared_;
    std::thread worker_;
};
