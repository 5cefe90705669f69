#pragma once
// Work on threads of its own with a time limit on the caller's wait. A worker owns everything it
// touches (the callable's captures are values and shared pointers, its result slot is shared),
// so a worker that runs over its limit can be left behind safely: the caller goes on at once
// and the worker is kept in AbandonedWorkers, which joins it when it is destroyed. Waits go
// through the injectable clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace tandrel::brokers::multi {

// Workers that ran over their limit. Finished ones are joined as new ones arrive; the rest at
// destruction (their broker calls end on their own time-outs).
class AbandonedWorkers {
public:
    AbandonedWorkers() = default;
    ~AbandonedWorkers();
    AbandonedWorkers(const AbandonedWorkers&) = delete;
    AbandonedWorkers& operator=(const AbandonedWorkers&) = delete;

    void keep(std::jthread worker, std::shared_ptr<const std::atomic<bool>> finished);
    // Workers still kept (tests).
    std::size_t size();

private:
    struct Entry {
        std::jthread worker;
        std::shared_ptr<const std::atomic<bool>> finished;
    };
    void join_finished_locked();

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The outcome of one worker as the caller saw it.
template <class T>
struct WorkerOutcome {
    std::size_t index = 0;            // the order in which the worker was started
    std::optional<T> value;           // its result
    std::optional<std::string> error;  // the text of what it raised
    bool timed_out = false;           // no result within the limit
};

// Workers started together whose results are collected as each finishes, all within one limit
// from the start of the collection.
template <class T>
class WorkerGroup {
public:
    WorkerGroup() : shared_(std::make_shared<Shared>()) {}
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;
    ~WorkerGroup() = default;  // collect() has joined or handed over every worker

    // work must own what it uses: it may outlive the caller.
    void start(std::function<T()> work) {
        const std::size_t index = threads_.size();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->slots.emplace_back();
        }
        auto finished = std::make_shared<std::atomic<bool>>(false);
        finished_.push_back(finished);
        threads_.emplace_back([shared = shared_, index, finished, work = std::move(work)] {
            std::optional<T> value;
            std::optional<std::string> error;
            try {
                value.emplace(work());
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "unknown error";
            }
            {
                std::lock_guard lock(shared->mutex);
                shared->slots[index].value = std::move(value);
                shared->slots[index].error = std::move(error);
                shared->slots[index].done = true;
                shared->completion_order.push_back(index);
            }
            finished->store(true);
            shared->cv.notify_all();
        });
    }

    // The outcomes in the order the workers finished, then those that ran over the limit or
    // were still running when stop was requested (in start order). Finished workers are
    // joined; late ones go to abandoned.
    std::vector<WorkerOutcome<T>> collect(platform::Clock& clock, platform::Duration limit,
                                          AbandonedWorkers& abandoned, std::stop_token stop = {}) {
        std::vector<WorkerOutcome<T>> outcomes;
        std::vector<bool> collected(threads_.size(), false);
        const auto deadline = clock.now_steady() + limit;
        std::unique_lock lock(shared_->mutex);
        std::size_t seen = 0;
        while (outcomes.size() < threads_.size()) {
            if (seen < shared_->completion_order.size()) {
                const std::size_t index = shared_->completion_order[seen++];
                auto& slot = shared_->slots[index];
                outcomes.push_back({index, std::move(slot.value), std::move(slot.error), false});
                collected[index] = true;
                continue;
            }
            const auto now = clock.now_steady();
            if (now >= deadline || stop.stop_requested()) break;
            const std::size_t expected = seen;
            clock.wait_for(
                shared_->cv, lock, deadline - now, [&] { return shared_->completion_order.size() > expected; }, stop);
        }
        lock.unlock();
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            if (collected[i]) {
                threads_[i].join();
            } else {
                outcomes.push_back({i, std::nullopt, std::nullopt, true});
                abandoned.keep(std::move(threads_[i]), finished_[i]);
            }
        }
        threads_.clear();
        return outcomes;
    }

private:
    struct Slot {
        std::optional<T> value;
        std::optional<std::string> error;
        bool done = false;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::vector<Slot> slots;
        std::vector<std::size_t> completion_order;
    };

    std::shared_ptr<Shared> shared_;
    std::vector<std::jthread> threads_;
    std::vector<std::shared_ptr<std::atomic<bool>>> finished_;
};

// One call on a worker of its own, waited for at most limit.
template <class T>
WorkerOutcome<T> call_with_limit(platform::Clock& clock, platform::Duration limit, AbandonedWorkers& abandoned,
                                 std::function<T()> work, std::stop_token stop = {}) {
    WorkerGroup<T> group;
    group.start(std::move(work));
    auto outcomes = group.collect(clock, limit, abandoned, stop);
    return std::move(outcomes.front());
}

}  // namespace tandrel::brokers::multi
