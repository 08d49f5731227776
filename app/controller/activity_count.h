#pragma once

#include <memory>

namespace rollmere {

// How many coroutines of a group are still running, for an owner that must let them end before it
// goes (an orderly shutdown). A token counts one coroutine from its construction to its end.
class ActivityCount
{
public:
    class Token
    {
    public:
        explicit Token(std::shared_ptr<ActivityCount> count) : count_(std::move(count))
        {
            ++count_->running_;
        }
        ~Token() { --count_->running_; }
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;

    private:
        std::shared_ptr<ActivityCount> count_;
    };

    int running() const { return running_; }

private:
    int running_ = 0;
};

} // namespace rollmere
