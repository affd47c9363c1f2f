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
#include <utility>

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

// One thread that makes call after call, so that a run of many short waits
// (a connection and a statement for each of hundreds of databases) does not
// start a thread for each. A call that is abandoned keeps the thread: the
// thread finishes the call by itself and ends, and the next call gets a
// thread of its own.
class TWorkerThread {
public:
    TWorkerThread() = default;
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;
    ~TWorkerThread()
    {
        if (!shared_) return;
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            shared_->quit = true;
        }
        shared_->wake.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    // Whether a call is under way (its end not yet taken by Finish).
    bool Busy() const { return busy_; }

    // Starts a call; the one before must have been finished or abandoned.
    void Start(std::function<void()> call)
    {
        if (!shared_) {
            shared_ = std::make_shared<TShared>();
            worker_ = std::thread([shared = shared_] { Loop(*shared); });
        }
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            shared_->call = std::move(call);
            shared_->done = false;
            shared_->error = nullptr;
        }
        busy_ = true;
        shared_->wake.notify_all();
    }
    // Waits up to `slice` for the call to end; true once it has.
    bool WaitFor(std::chrono::milliseconds slice)
    {
        std::unique_lock<std::mutex> guard(shared_->lock);
        return shared_->ended.wait_for(guard, slice, [&] { return shared_->done; });
    }
    // Leaves the call to finish by itself on its thread, which then ends.
    void Abandon()
    {
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            shared_->quit = true;
        }
        worker_.detach();
        shared_.reset();
        busy_ = false;
    }
    // After WaitFor said the call ended: throws what it threw.
    void Finish()
    {
        busy_ = false;
        std::exception_ptr error;
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            error = std::exchange(shared_->error, nullptr);
        }
        if (error) std::rethrow_exception(error);
    }

private:
    struct TShared {
        std::mutex lock;
        std::condition_variable wake, ended;
        std::function<void()> call;
        bool done = false, quit = false;
        std::exception_ptr error;
    };
    static void Loop(TShared& s)
    {
        std::unique_lock<std::mutex> guard(s.lock);
        while (true) {
            s.wake.wait(guard, [&] { return s.quit || s.call; });
            if (!s.call) return;
            std::function<void()> call = std::move(s.call);
            s.call = nullptr;
            guard.unlock();
            std::exception_ptr error;
            try {
                call();
            } catch (...) {
                error = std::current_exception();
            }
            // What the call captured goes before its end is told.
            call = nullptr;
            guard.lock();
            s.error = error;
            s.done = true;
            s.ended.notify_all();
            if (s.quit) return;
        }
    }

    std::shared_ptr<TShared> shared_;
    std::thread worker_;
    bool busy_ = false;
};
