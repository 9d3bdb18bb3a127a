#pragma once

#include <utility>

#include <unistd.h>

// Owns one file descriptor and closes it when it goes.
class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : Fd_(fd) {}
    TUniqueFd(TUniqueFd&& other) noexcept : Fd_(std::exchange(other.Fd_, -1)) {}
    TUniqueFd& operator=(TUniqueFd&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.Fd_, -1));
        return *this;
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;
    ~TUniqueFd() { Reset(); }

    int Get() const { return Fd_; }
    bool Valid() const { return Fd_ >= 0; }
    explicit operator bool() const { return Valid(); }
    int Release() { return std::exchange(Fd_, -1); }
    // Closes the descriptor held (if any) and takes fd; returns the result of that close.
    int Reset(int fd = -1) {
        const int old = std::exchange(Fd_, fd);
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int Fd_ = -1;
};
