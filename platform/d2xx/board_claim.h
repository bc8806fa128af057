#pragma once
// Which boards a program of ours holds open, seen across processes: an open-file-description write
// lock on one file per serial in "<runtime folder>/vexora/claims". The kernel drops the lock when its
// holder closes the board or ends, so a crashed program never leaves a board claimed.

#include <memory>
#include <string>

namespace d2xx {

class BoardClaim
{
  public:
    enum class Result
    {
        Taken,
        HeldElsewhere, // another handle, in this process or another, holds the board
        Unavailable,   // the claims folder cannot be used: the open goes on without a claim
    };
    static Result take(const std::string &serial, std::unique_ptr<BoardClaim> &out);
    ~BoardClaim();
    BoardClaim(const BoardClaim &) = delete;
    BoardClaim &operator=(const BoardClaim &) = delete;

  private:
    explicit BoardClaim(int fd) : m_fd(fd) {}
    int m_fd;
};

// True while some handle holds the claim of this serial; looks without taking it, so a listing
// never makes an open elsewhere fail.
bool boardIsClaimed(const std::string &serial);

} // namespace d2xx
