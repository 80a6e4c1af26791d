// Consoles that take nothing, for tests that run the agent with one as its
// standard output: a pseudo-terminal whose other side is never read, and a
// pipe of one page that is full from the start.
#pragma once

#include <cstddef>
#include <string>

namespace ksv::testing {

// A pseudo-terminal whose other side the test holds and never reads, as
// behind an ssh session whose link went away.
class UnreadTerminal {
public:
    UnreadTerminal();
    ~UnreadTerminal();
    UnreadTerminal(const UnreadTerminal&) = delete;
    UnreadTerminal& operator=(const UnreadTerminal&) = delete;

    bool Ok() const { return terminal_ >= 0; }
    // The terminal's side, blocking, for the agent.
    int Descriptor() const { return terminal_; }
    const std::string& Name() const { return name_; }
    // Fills what the terminal holds, through an opening of its own so that
    // the agent's stays blocking.
    void Fill() const;
    // Reads once from the other side, as a reader that gave up after a little.
    bool ReadOnce(size_t bytes) const;

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string name_;
};

// A pipe of one page, full before the agent starts, whose reading end the
// test holds and never reads.
class FullPipe {
public:
    FullPipe();
    ~FullPipe();
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    bool Ok() const { return fds_[1] >= 0; }
    // The writing end, blocking, as a shell gives it.
    int Descriptor() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace ksv::testing
